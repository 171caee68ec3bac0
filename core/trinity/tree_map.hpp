#pragma once
// A path-keyed hierarchical map: every node is one path element, children
// live in an intrusive red-black set, and all nodes form one circular list in
// path order closed through the root, so a subtree is one contiguous run. The
// list is linked forward only and an entry's predecessor is found through its
// siblings: a million nodes would otherwise each carry a back link.
// Extra is per-node data of the owner's (the index keeps its identity links
// there); it never travels with a relocated value.
#include "core/fs/path_rules.hpp"
#include "core/trinity/block_pool.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/intrusive/parent_from_member.hpp>
#include <boost/intrusive/set.hpp>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace sarvel::core::detail {

// A UTF-16 path element as the maps are asked for one, ordered case-insensitively with a case
// tie-break (path_less_nocase). A map may hold its keys in another form (Key) made from it.
using tree_path = std::wstring;

struct tree_map_no_extra {};

template <class Key, class Value, class Compare = path_less_nocase, class Extra = tree_map_no_extra>
class tree_map {
public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<const Key, Value>;

private:
  struct node;
  struct node_key_less {
    Compare less;
    bool operator()(const node& a, const node& b) const { return less(a.value.first, b.value.first); }
    template <class Name>
    bool operator()(const Name& a, const node& b) const { return less(a, b.value.first); }
    template <class Name>
    bool operator()(const node& a, const Name& b) const { return less(a.value.first, b); }
  };
  using hook_type = boost::intrusive::set_member_hook<boost::intrusive::optimize_size<true>>;
  struct child_set;
  struct node_deleter {
    void operator()(node* n) const { delete n; }
  };

  struct node {
    value_type value;
    hook_type child_hook;
    node* parent_node = nullptr;
    node* next_node = nullptr;
    child_set* children = nullptr;
    Extra extra;

    node() : value() {}
    template <class V>
    node(const tree_path& k, V&& v)
        : value(std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple(std::forward<V>(v))) {}
    node(const node&) = delete;
    node& operator=(const node&) = delete;
    ~node() { drop_children(); }
    // Nodes are the bulk of a large index: pooled, they carry no heap header.
    static void* operator new(std::size_t n) { return n == sizeof(node) ? pool().allocate() : ::operator new(n); }
    static void operator delete(void* p, std::size_t n) noexcept {
      if (n == sizeof(node))
        pool().release(p);
      else
        ::operator delete(p);
    }
    static fixed_block_pool& pool() {
      static_assert(alignof(value_type) <= fixed_block_pool::alignment && alignof(Extra) <= fixed_block_pool::alignment,
                    "pooled nodes are 8-aligned");
      return fixed_block_pool::of<sizeof(node)>();
    }
    void drop_children() {
      if (children) {
        children->clear_and_dispose(node_deleter());
        delete children;
        children = nullptr;
      }
    }
  };

  struct child_set
      : boost::intrusive::set<node, boost::intrusive::member_hook<node, hook_type, &node::child_hook>,
                              boost::intrusive::compare<node_key_less>, boost::intrusive::constant_time_size<false>> {};

  template <bool Const>
  class basic_iterator {
  public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = typename tree_map::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    basic_iterator() = default;
    explicit basic_iterator(node* n) : node_(n) {}
    template <bool C = Const, class = std::enable_if_t<C>>
    basic_iterator(const basic_iterator<false>& other) : node_(other.raw()) {}

    reference operator*() const { return node_->value; }
    pointer operator->() const { return &node_->value; }
    basic_iterator& operator++() {
      node_ = node_->next_node;
      return *this;
    }
    basic_iterator operator++(int) {
      basic_iterator old = *this;
      ++*this;
      return old;
    }
    basic_iterator& operator--() {
      node_ = tree_map::before(node_);
      return *this;
    }
    basic_iterator operator--(int) {
      basic_iterator old = *this;
      --*this;
      return old;
    }
    template <bool C>
    bool operator==(const basic_iterator<C>& o) const { return node_ == o.raw(); }
    template <bool C>
    bool operator!=(const basic_iterator<C>& o) const { return node_ != o.raw(); }

    node* raw() const { return node_; }
    // Entries in the subtree, the entry itself included (the root: all entries); walks the subtree.
    std::int32_t subtree_size() const {
      if (node_->parent_node) return tree_map::count_from(node_);
      std::int32_t count = 0;
      for (node* n = node_->next_node; n != node_; n = n->next_node) ++count;
      return count;
    }
    bool has_children() const { return node_->children != nullptr; }

  private:
    node* node_ = nullptr;
  };

public:
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  tree_map() { reset_root(); }
  // Bytes of one node (the benchmark's layout report).
  static constexpr std::size_t node_bytes() { return sizeof(node); }
  tree_map(const tree_map&) = delete;
  tree_map& operator=(const tree_map&) = delete;
  ~tree_map() { root_.drop_children(); }

  iterator begin() const { return iterator(root_.next_node); }
  iterator end() const { return iterator(root()); }
  std::int32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator find(const boost::filesystem::path& p) const { return find(end(), p); }
  iterator find(const_iterator start, const boost::filesystem::path& p) const {
    if (p.empty()) return end();
    node* current = start.raw();
    for (const auto& element : p) {
      iterator child = find_child(const_iterator(current), element.native());
      if (child == end()) return end();
      current = child.raw();
    }
    return iterator(current);
  }
  iterator find_child(const_iterator parent_it, const tree_path& name) const { return find_child_by(parent_it, name); }
  // By a key the map holds, without making a tree_path of it.
  template <class K = Key, class = std::enable_if_t<!std::is_same<K, tree_path>::value>>
  iterator find_child(const_iterator parent_it, const Key& name) const {
    return find_child_by(parent_it, name);
  }

  iterator parent(const_iterator it) const {
    node* n = it.raw();
    return iterator(n->parent_node ? n->parent_node : root());
  }
  iterator first_child(const_iterator it) const {
    child_set* set = it.raw()->children;
    return set ? iterator(&*set->begin()) : end();
  }
  iterator next_sibling(const_iterator it) const {
    node* n = it.raw();
    if (!n->parent_node) return end();
    child_set* set = n->parent_node->children;
    auto pos = set->iterator_to(*n);
    ++pos;
    return pos == set->end() ? end() : iterator(&*pos);
  }
  iterator prev_sibling(const_iterator it) const {
    node* n = it.raw();
    if (!n->parent_node) return end();
    child_set* set = n->parent_node->children;
    auto pos = set->iterator_to(*n);
    if (pos == set->begin()) return end();
    --pos;
    return iterator(&*pos);
  }
  // The entry holding a value handed out earlier (the value is a node's first member).
  iterator iterator_of(const value_type* v) const {
    return iterator(reinterpret_cast<node*>(const_cast<value_type*>(v)));
  }
  Extra& extra(const_iterator it) const { return it.raw()->extra; }
  // The same from a node's address as iterator raw() gives it.
  static Extra& extra_of_node(const void* n) { return static_cast<node*>(const_cast<void*>(n))->extra; }
  iterator iterator_of_extra(const Extra* e) const {
    return iterator(boost::intrusive::get_parent_from_member<node>(const_cast<Extra*>(e), &node::extra));
  }
  iterator last_child(const_iterator it) const {
    child_set* set = it.raw()->children;
    return set ? iterator(&*set->rbegin()) : end();
  }
  // The first child whose key is not less than name, or end().
  iterator lower_bound_child(const_iterator parent_it, const tree_path& name) const {
    child_set* set = parent_it.raw()->children;
    if (!set) return end();
    auto pos = set->lower_bound(name, node_key_less());
    return pos == set->end() ? end() : iterator(&*pos);
  }
  iterator last_descendant(const_iterator it) const { return iterator(last_below(it.raw())); }
  // Everything below the entry, without the entry itself.
  std::pair<iterator, iterator> subtree_range(const_iterator it) const {
    node* n = it.raw();
    if (n == root()) return {end(), end()};
    return {iterator(n->next_node), iterator(last_below(n)->next_node)};
  }
  boost::filesystem::path path_of(const_iterator it) const {
    std::size_t length = 0;
    int count = 0;
    for (node* n = it.raw(); n->parent_node; n = n->parent_node) {
      length += n->value.first.size();
      ++count;
    }
    std::wstring text;
    text.resize(length + (count > 0 ? count - 1 : 0));
    std::size_t end_pos = text.size();
    for (node* n = it.raw(); n->parent_node; n = n->parent_node) {
      const Key& key = n->value.first;
      end_pos -= key.size();
      key.copy(&text[end_pos], key.size());
      if (end_pos > 0) text[--end_pos] = L'\\';
    }
    return boost::filesystem::path(text);
  }

  std::pair<iterator, bool> insert_child(const_iterator parent_it, const tree_path& name, const Value& value) {
    return emplace_child(parent_it, name, value);
  }
  // Moves the value in when the name is new (an existing entry keeps its own).
  std::pair<iterator, bool> insert_child(const_iterator parent_it, const tree_path& name, Value&& value) {
    return emplace_child(parent_it, name, std::move(value));
  }
  template <class V>
  std::pair<iterator, bool> emplace_child(const_iterator parent_it, const tree_path& name, V&& value) {
    node* parent_node = parent_it.raw();
    bool created_set = ensure_children(parent_node);
    typename child_set::insert_commit_data commit;
    auto check = parent_node->children->insert_check(name, node_key_less(), commit);
    if (!check.second) return {iterator(&*check.first), false};
    node* n;
    try {
      n = new node(name, std::forward<V>(value));
    } catch (...) {
      if (created_set) release_children(parent_node);
      throw;
    }
    link_new(parent_node, n, commit);
    ++size_;
    return {iterator(n), true};
  }
  std::pair<iterator, bool> insert(const_iterator start, const boost::filesystem::path& p, const Value& value) {
    iterator parent_it(start.raw());
    if (p.has_parent_path()) {
      parent_it = find(start, p.parent_path());
      if (parent_it == end()) return {end(), false};
    }
    return insert_child(parent_it, p.filename().native(), value);
  }
  iterator insert_path(const_iterator start, const boost::filesystem::path& p, const Value& value) {
    iterator current(start.raw());
    for (const auto& element : p) current = insert_child(current, element.native(), value).first;
    return current;
  }

  // Moves source (of this map or another) with its subtree to new_path below
  // start. The destination parent must not lie in the moved subtree.
  std::pair<iterator, bool> relocate(const_iterator start, const boost::filesystem::path& new_path, tree_map& source_map,
                                     const_iterator source) {
    iterator parent_it(start.raw());
    if (new_path.has_parent_path()) {
      parent_it = find(start, new_path.parent_path());
      if (parent_it == end()) return {end(), false};
    }
    if (source == source_map.end()) return {end(), false};
    node* parent_node = parent_it.raw();
    node* src = source.raw();
    const tree_path name = new_path.filename().native();
    bool created_set = ensure_children(parent_node);
    typename child_set::insert_commit_data commit;
    auto check = parent_node->children->insert_check(name, node_key_less(), commit);
    if (!check.second) return {iterator(&*check.first), false};
    node* n;
    try {
      // The value moves with its entry: what a copy leaves behind travels along.
      n = new node(name, std::move(src->value.second));
    } catch (...) {
      if (created_set) release_children(parent_node);
      throw;
    }
    node* first = nullptr;
    node* last = nullptr;
    if (src->children) {
      // Take the descendants out of the list; they keep their nodes.
      first = src->next_node;
      last = last_below(src);
      src->next_node = last->next_node;
      n->children = src->children;
      src->children = nullptr;
      for (node& child : *n->children) child.parent_node = n;
    }
    link_new(parent_node, n, commit);
    if (first) {
      node* after = n->next_node;
      n->next_node = first;
      last->next_node = after;
    }
    // Drop the source, now a leaf, from its map.
    node* src_parent = src->parent_node;
    before(src)->next_node = src->next_node;
    src_parent->children->erase_and_dispose(src_parent->children->iterator_to(*src), node_deleter());
    if (src_parent->children->empty()) release_children(src_parent);
    if (&source_map != this) {
      const std::int32_t moved = count_from(n);
      source_map.size_ -= moved;
      size_ += moved;
    }
    return {iterator(n), true};
  }

  iterator erase(const_iterator it) {
    node* n = it.raw();
    if (n == root()) return end();
    const std::int32_t removed = count_from(n);
    node* after = last_below(n)->next_node;
    before(n)->next_node = after;
    node* parent_node = n->parent_node;
    parent_node->children->erase_and_dispose(parent_node->children->iterator_to(*n), node_deleter());
    if (parent_node->children->empty()) release_children(parent_node);
    size_ -= removed;
    return iterator(after);
  }
  iterator erase_to_sibling(const_iterator it) {
    iterator sibling = next_sibling(it);
    erase(it);
    return sibling;
  }
  void clear() {
    root_.drop_children();
    reset_root();
  }
  void swap(tree_map& other) {
    std::swap(root_.children, other.root_.children);
    std::swap(root_.next_node, other.root_.next_node);
    std::swap(size_, other.size_);
    std::swap(root_.value.second, other.root_.value.second);
    root_.adopt_links(this);
    other.root_.adopt_links(&other);
  }

private:
  template <class Name>
  iterator find_child_by(const_iterator parent_it, const Name& name) const {
    child_set* set = parent_it.raw()->children;
    if (!set) return end();
    auto found = set->find(name, node_key_less());
    return found == set->end() ? end() : iterator(&*found);
  }

  node* root() const { return const_cast<root_node*>(&root_); }

  void reset_root() {
    root_.next_node = root();
    size_ = 0;
    root_.parent_node = nullptr;
  }
  static node* last_below(node* n) {
    while (n->children) n = &*n->children->rbegin();
    return n;
  }
  // The entry before n in the list: the last one below its previous sibling,
  // else its parent; before the root (end()), the last entry.
  static node* before(node* n) {
    if (!n->parent_node) return last_below(n);
    child_set* set = n->parent_node->children;
    auto pos = set->iterator_to(*n);
    if (pos == set->begin()) return n->parent_node;
    --pos;
    return last_below(&*pos);
  }
  // Entries in n's subtree, n included.
  static std::int32_t count_from(node* n) {
    std::int32_t count = 1;
    for (node* d = n->next_node, *end = last_below(n)->next_node; d != end; d = d->next_node) ++count;
    return count;
  }
  static bool ensure_children(node* n) {
    if (n->children) return false;
    n->children = new child_set();
    return true;
  }
  static void release_children(node* n) {
    delete n->children;
    n->children = nullptr;
  }
  // Links a new leaf into the child set and into the list after its predecessor.
  static void link_new(node* parent_node, node* n, typename child_set::insert_commit_data& commit) {
    auto pos = parent_node->children->insert_commit(*n, commit);
    node* pred = parent_node;
    if (pos != parent_node->children->begin()) {
      auto prev = pos;
      --prev;
      pred = last_below(&*prev);
    }
    n->parent_node = parent_node;
    n->next_node = pred->next_node;
    pred->next_node = n;
  }

  struct root_node : node {
    void adopt_links(tree_map* owner) {
      node* self = owner->root();
      if (this->children) {
        for (node& child : *this->children) child.parent_node = self;
        last_below(self)->next_node = self;
      } else {
        this->next_node = self;
      }
    }
  };
  root_node root_;
  std::int32_t size_ = 0;
};

}  // namespace sarvel::core::detail
