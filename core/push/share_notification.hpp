#pragma once
// The kinds of share notices the push channel reports; their values come
// with the channel's message parsing.
#include <cstdint>

namespace sarvel::core::detail {

enum class share_notification_type : std::int32_t {};
enum class share_notification_action_type : std::int32_t {};

}  // namespace sarvel::core::detail
