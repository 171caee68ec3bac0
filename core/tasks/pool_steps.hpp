#pragma once
// Steps whose file calls run on the core's pool, off the mutex, and go on in
// a completion that takes the mutex again.
#include "core/engine/core_impl.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

namespace sarvel::core::detail {

// In a step's completion, with the mutex held: true when the task that made
// the pool call is still filed under its key and running, so the step goes
// on. Otherwise the step's mark is settled as continue_async settles it (a
// cancelled or dropped task ends) and the step does nothing more.
bool step_goes_on_after_pool(core_impl& core, const std::string& key, const boost::weak_ptr<core_impl::task>& filed);

// After step_goes_on_after_pool, for a step that began its wait with
// begin_async: the task is back where the scheduler left it, as if the step
// had not waited, and the step goes on as it would have without the pool.
void step_back_from_pool(core_impl& core, const std::string& key);

// make_shadow's file calls for one holder, made ahead on the pool. Planned
// with the mutex held; the calls touch no core state.
struct shadow_ahead;
boost::shared_ptr<shadow_ahead> plan_shadow_ahead(core_impl& core, const boost::filesystem::path& source,
                                                  const std::string& holder_key, const file_record& record);
void make_shadow_ahead(core_impl& core, shadow_ahead& ahead);

// While it stands (mutex held), make_shadow for the same holder, source and
// record takes what the calls found, once, if the registry is as planned;
// otherwise it makes its own calls. A link made ahead and not taken goes.
class shadow_ahead_scope {
public:
  shadow_ahead_scope(core_impl& core, const boost::shared_ptr<shadow_ahead>& ahead);
  ~shadow_ahead_scope();
  shadow_ahead_scope(const shadow_ahead_scope&) = delete;
  shadow_ahead_scope& operator=(const shadow_ahead_scope&) = delete;

private:
  core_impl& core_;
  boost::shared_ptr<shadow_ahead> ahead_;
};

}  // namespace sarvel::core::detail
