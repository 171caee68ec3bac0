#include "win/SarvelUploader/services/holder_dialogs.hpp"

namespace Uploader {

namespace {

IHolderDialogs* registered = nullptr;

}  // namespace

void SetHolderDialogs(IHolderDialogs* dialogs) { registered = dialogs; }

IHolderDialogs* GetHolderDialogs() { return registered; }

}  // namespace Uploader
