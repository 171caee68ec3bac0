/*
 * Keeps one process-wide pointer to the registered dialogs, atomic across threads; it never
 * deletes them.
 */
#include "win/SarvelUploader/content/operation_dialogs.hpp"

#include <atomic>

namespace Uploader {

namespace {
std::atomic<IOperationDialogs*> registered{nullptr};
}

void SetOperationDialogs(IOperationDialogs* dialogs) { registered = dialogs; }

IOperationDialogs* GetOperationDialogs() { return registered; }

}  // namespace Uploader
