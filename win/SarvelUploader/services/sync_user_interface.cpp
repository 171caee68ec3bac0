/*
 * Keeps one process-wide pointer, not owned here; being atomic, it can be set and read on
 * different threads.
 */
#include "win/SarvelUploader/services/sync_user_interface.hpp"

#include <atomic>

namespace Uploader {

namespace {
std::atomic<ISyncUserInterface*> registered_sync_ui{nullptr};
}

void SetSyncUserInterface(ISyncUserInterface* ui) { registered_sync_ui = ui; }

ISyncUserInterface* GetSyncUserInterface() { return registered_sync_ui; }

}  // namespace Uploader
