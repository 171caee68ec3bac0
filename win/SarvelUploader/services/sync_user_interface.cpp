#include "win/SarvelUploader/services/sync_user_interface.hpp"

#include <atomic>

namespace Uploader {

namespace {
std::atomic<ISyncUserInterface*> registered{nullptr};
}

void SetSyncUserInterface(ISyncUserInterface* ui) { registered = ui; }

ISyncUserInterface* GetSyncUserInterface() { return registered; }

}  // namespace Uploader
