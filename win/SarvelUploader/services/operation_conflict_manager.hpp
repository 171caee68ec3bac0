#pragma once
// Collects the transfers and cloud file actions that stopped because their
// target exists, asks the user about one at a time, hands each answer back to
// the core and keeps answers given for a whole group. GUI thread only.
// Answers are the core's conflict bits: 1 cancel, 2 overwrite, 4 copy under a
// new name, 8 for all of the group.
#include "core/managers/files_actions_manager.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace sarvel::core::detail {
class task2;
}

namespace QrTaskDialog {
class Dialog;
}

class COperationConflictManager : public boost::enable_shared_from_this<COperationConflictManager> {
public:
  using Task = sarvel::core::detail::task2;
  using FileAction = sarvel::core::detail::files_actions_manager::file_action;

  class IConflictedOperation {
  public:
    // Transfers and file actions number their ids apart: a conflict is told by both.
    enum Kind { TaskKind = 1, ActionKind = 2 };

    virtual ~IConflictedOperation() = default;
    virtual std::uint32_t GetId() const = 0;
    virtual std::uint32_t GetGroup() const = 0;
    virtual std::string GetPath() const = 0;
    virtual void Resolve(std::uint32_t options) = 0;
    virtual Kind GetKind() const = 0;
  };

  class CConflictedTask : public IConflictedOperation {
  public:
    explicit CConflictedTask(const boost::shared_ptr<Task>& task) : task_(task) {}
    std::uint32_t GetId() const override;
    std::uint32_t GetGroup() const override;
    std::string GetPath() const override;
    void Resolve(std::uint32_t options) override;
    Kind GetKind() const override { return TaskKind; }

  private:
    boost::shared_ptr<Task> task_;
  };

  class CConflictedAction : public IConflictedOperation {
  public:
    explicit CConflictedAction(const boost::shared_ptr<FileAction>& action) : action_(action) {}
    std::uint32_t GetId() const override;
    std::uint32_t GetGroup() const override;
    std::string GetPath() const override;
    void Resolve(std::uint32_t options) override;
    Kind GetKind() const override { return ActionKind; }

  private:
    boost::shared_ptr<FileAction> action_;
  };

  COperationConflictManager();
  ~COperationConflictManager();

  void AddConflictedTasks(const std::vector<boost::shared_ptr<Task>>& tasks);
  void AddConflictedAction(const boost::shared_ptr<FileAction>& action);
  void ProcessNext();
  // Bound into the dialog's result action; runs once with the user's answer.
  static void OnChoice(const boost::weak_ptr<COperationConflictManager>& manager,
                       const boost::shared_ptr<IConflictedOperation>& conflict, std::uint32_t options);

  std::size_t PendingCount() const { return pending_.size(); }
  bool HasCurrent() const { return has_current_; }

private:
  struct GroupHash {
    std::size_t operator()(std::uint32_t group) const;
  };

  bool IsCurrent(const IConflictedOperation& conflict) const;
  bool ApplyRememberedAnswer(const boost::shared_ptr<IConflictedOperation>& conflict);

  std::list<boost::shared_ptr<IConflictedOperation>> pending_;
  std::unordered_map<std::uint32_t, std::uint32_t, GroupHash> remembered_;
  bool has_current_ = false;
  std::uint32_t current_id_ = 0;
  IConflictedOperation::Kind current_kind_ = IConflictedOperation::TaskKind;
  boost::shared_ptr<QrTaskDialog::Dialog> dialog_;
};
