#pragma once
// The upload's reads of its source file, made on the core's pool, and the log
// of what they found, written once the core holds its mutex again.
#include "core/engine/core_impl.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace sarvel::core::detail {

// True when the file's record read afresh equals `expected`; reads through the
// core's file-record hook when one is set. Touches no other core state.
bool local_record_unchanged(const core_impl& core, boost::system::error_code& error,
                            const boost::filesystem::path& full, const file_record& expected);

// Logs a changed or unreadable source as the upload steps do; returns `unchanged`.
bool log_source_changed(core_impl& core, bool unchanged, const boost::system::error_code& error, const char* method,
                        const boost::filesystem::path& path, const char* what);

// The PUT body's file calls, made ahead on the pool once the answer to the
// head asks for the body: the body's file opened and the marker made.
// Planned with the mutex held.
struct put_body_ahead;
boost::shared_ptr<put_body_ahead> plan_put_body_ahead(core_impl& core, const core_impl::upload_task& task,
                                                      const core_impl::upload_stream_params& params);
void make_put_body_ahead(core_impl& core, put_body_ahead& ahead);

// send_put_body, taking what was made ahead when it is what the step would
// open; otherwise the step makes its own calls.
void send_put_body_with(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                        const core_impl::upload_stream_params& params,
                        const boost::shared_ptr<core_impl::request_context>& request,
                        const boost::shared_ptr<put_body_ahead>& ahead);

}  // namespace sarvel::core::detail
