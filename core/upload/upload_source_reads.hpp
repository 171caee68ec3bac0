#pragma once
// The upload's reads of its source file, made on the core's pool, and the log
// of what they found, written once the core holds its mutex again.
#include "core/engine/core_impl.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace sarvel::core::detail {

// True when the file's record read afresh equals `expected`; reads through the
// core's file-record hook when one is set. Touches no other core state.
bool local_record_unchanged(const core_impl& core, boost::system::error_code& error,
                            const boost::filesystem::path& full, const file_record& expected);

// Logs a changed or unreadable source as the upload steps do; returns `unchanged`.
bool log_source_changed(core_impl& core, bool unchanged, const boost::system::error_code& error, const char* method,
                        const boost::filesystem::path& path, const char* what);

}  // namespace sarvel::core::detail
