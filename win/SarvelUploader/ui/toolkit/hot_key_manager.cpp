/*
 * Keeps the delegates as plain pointers, each held once and in the order added; a null is not
 * taken in.
 */
#include "win/SarvelUploader/ui/toolkit/hot_key_manager.hpp"

#include <algorithm>

void HotKeyManager::AddDelegate(Delegate* delegate) {
  if (delegate && std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end())
    delegates_.push_back(delegate);
}

void HotKeyManager::RemoveDelegate(Delegate* delegate) {
  delegates_.erase(std::remove(delegates_.begin(), delegates_.end(), delegate), delegates_.end());
}
