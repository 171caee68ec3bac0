#include "win/SarvelUploader/services/operation_conflict_manager.hpp"

#include "core/engine/core_application.hpp"
#include "core/tasks/task2.hpp"
#include "win/SarvelUploader/services/sync_user_interface.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace {

using sarvel::core::detail::core_application;

const std::uint32_t CancelBit = core_application::conflict_cancel;
const std::uint32_t ForAllBit = core_application::conflict_for_all;

}  // namespace

// ---- the two kinds of conflict ----

std::uint32_t COperationConflictManager::CConflictedTask::GetId() const { return task_ ? task_->id : 0; }

std::uint32_t COperationConflictManager::CConflictedTask::GetGroup() const { return task_ ? task_->parent_id : 0; }

std::string COperationConflictManager::CConflictedTask::GetPath() const {
  return task_ ? task_->remote_path() : std::string();
}

void COperationConflictManager::CConflictedTask::Resolve(std::uint32_t options) {
  if (!task_) return;
  if ((options & CancelBit) && task_->editor) {
    // The user keeps the edited file: show it where it lies.
    std::wstring local = task_->path.wstring();
    std::replace(local.begin(), local.end(), L'/', L'\\');
    Util::QueueIfPathExists(local);
  }
  if (UploaderHolder* holder = GetUploaderHolder()) holder->ResolveConflict(task_->id, options);
}

std::uint32_t COperationConflictManager::CConflictedAction::GetId() const { return action_ ? action_->id : 0; }

std::uint32_t COperationConflictManager::CConflictedAction::GetGroup() const {
  return action_ ? action_->group_id : 0;
}

std::string COperationConflictManager::CConflictedAction::GetPath() const {
  return action_ ? action_->destination_path() : std::string();
}

void COperationConflictManager::CConflictedAction::Resolve(std::uint32_t options) {
  UploaderHolder* holder = GetUploaderHolder();
  if (!holder || !action_) return;
  const boost::shared_ptr<core_application> core = holder->GetCore();
  if (!core) return;
  if (const auto actions = core->files_actions_manager()) actions->resolve_conflict(action_->id, options);
}

// ---- the queue ----

std::size_t COperationConflictManager::GroupHash::operator()(std::uint32_t group) const {
  // 32-bit FNV-1a over the four bytes, least significant first.
  std::uint32_t hash = 2166136261u;
  for (int i = 0; i < 4; ++i) {
    hash ^= (group >> (8 * i)) & 0xFFu;
    hash *= 16777619u;
  }
  return hash;
}

COperationConflictManager::COperationConflictManager() : remembered_(8) { remembered_.max_load_factor(1.0f); }

COperationConflictManager::~COperationConflictManager() = default;

bool COperationConflictManager::IsCurrent(const IConflictedOperation& conflict) const {
  // Transfers and file actions count their ids apart, so the same number of
  // the other kind is a new conflict.
  return has_current_ && conflict.GetId() == current_id_ && conflict.GetKind() == current_kind_;
}

void COperationConflictManager::AddConflictedTasks(const std::vector<boost::shared_ptr<Task>>& tasks) {
  for (const boost::shared_ptr<Task>& task : tasks) {
    if (!task) continue;
    const auto conflict = boost::make_shared<CConflictedTask>(task);
    if (IsCurrent(*conflict)) continue;
    if (!ApplyRememberedAnswer(conflict)) pending_.push_back(conflict);
  }
  ProcessNext();
}

void COperationConflictManager::AddConflictedAction(const boost::shared_ptr<FileAction>& action) {
  if (!action) return;
  const auto conflict = boost::make_shared<CConflictedAction>(action);
  if (IsCurrent(*conflict)) return;
  if (ApplyRememberedAnswer(conflict)) return;
  pending_.push_back(conflict);
  ProcessNext();
}

bool COperationConflictManager::ApplyRememberedAnswer(const boost::shared_ptr<IConflictedOperation>& conflict) {
  const auto found = remembered_.find(conflict->GetGroup());
  if (found == remembered_.end()) return false;
  conflict->Resolve(found->second);
  return true;
}

void COperationConflictManager::ProcessNext() {
  Uploader::ISyncUserInterface* ui = Uploader::GetSyncUserInterface();
  if (dialog_ && !(ui && ui->IsWindowAlive(dialog_))) dialog_.reset();
  if (dialog_) return;

  // Without a frame, or nothing to show the question with, the conflicts wait.
  if (!ui || !GetUploaderHolder()) return;
  boost::shared_ptr<IConflictedOperation> next;
  while (!pending_.empty()) {
    next = pending_.front();
    pending_.pop_front();
    if (next) break;
  }
  if (!next) return;

  current_id_ = next->GetId();
  current_kind_ = next->GetKind();
  has_current_ = true;
  const boost::weak_ptr<COperationConflictManager> weak = shared_from_this();
  const std::function<void(std::uint32_t)> result = [weak, next](std::uint32_t options) {
    OnChoice(weak, next, options);
  };
  dialog_ = ui->ShowConflictDialog(next->GetGroup() != 0, next->GetPath(), result);
}

void COperationConflictManager::OnChoice(const boost::weak_ptr<COperationConflictManager>& manager,
                                         const boost::shared_ptr<IConflictedOperation>& conflict,
                                         std::uint32_t options) {
  const boost::shared_ptr<COperationConflictManager> self = manager.lock();
  if (!self) return;
  self->has_current_ = false;
  self->dialog_.reset();
  conflict->Resolve(options);

  const std::uint32_t group = conflict->GetGroup();
  if ((options & ForAllBit) && group != 0) {
    self->remembered_[group] = options;
    for (auto it = self->pending_.begin(); it != self->pending_.end();) {
      const auto found = *it ? self->remembered_.find((*it)->GetGroup()) : self->remembered_.end();
      if (found == self->remembered_.end()) {
        ++it;
        continue;
      }
      const boost::shared_ptr<IConflictedOperation> answered = *it;
      it = self->pending_.erase(it);
      answered->Resolve(found->second);
    }
  }
  self->ProcessNext();
}
