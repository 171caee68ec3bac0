#include "core/util/large_blocks.hpp"

namespace sarvel::core::detail {
namespace {

thread_local int heap_blocks_scopes = 0;

}  // namespace

heap_blocks_scope::heap_blocks_scope() { ++heap_blocks_scopes; }

heap_blocks_scope::~heap_blocks_scope() { --heap_blocks_scopes; }

bool thread_wants_heap_blocks() { return heap_blocks_scopes != 0; }

}  // namespace sarvel::core::detail
