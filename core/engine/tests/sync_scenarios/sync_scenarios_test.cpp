// The sync engine under faults, crashes and scale, one scenario a test: each
// ends with the disk equal to the cloud and nothing the user wrote lost.
#include "core/engine/tests/sync_scenarios/scenario_runner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvel::core::detail::scenarios {
namespace {

using sarvel::test::fault;
const std::string folder = check::folder_mark;

std::string bytes_of(std::size_t n, char seed) {
  std::string out(n, '\0');
  unsigned v = static_cast<unsigned char>(seed) * 2654435761u;
  for (auto& c : out) {
    v = v * 1103515245u + 12345u;
    c = static_cast<char>(v >> 16);
  }
  return out;
}

std::vector<scenario> edits_and_names() {
  std::vector<scenario> out;
  out.push_back({"local_create_edit_append_truncate_reach_the_cloud",
                 {{"kept.txt", "kept as it is"}},
                 {{"docs/edit.txt", "first words"}, {"docs/append.log", "line 1\n"}, {"cut.bin", bytes_of(5000, 1)}},
                 {settle(), local(op::write, "docs/new.txt", "made after the start"),
                  local(op::write, "docs/edit.txt", "other words"), local(op::append, "docs/append.log", "line 2\n"),
                  truncated(side::local, "cut.bin", 1000), settle(), local(op::write, "docs/edit.txt", "third"),
                  truncated(side::local, "cut.bin", 0), settle()}});
  out.push_back({"cloud_create_edit_append_truncate_reach_the_disk",
                 {{"docs/edit.txt", "first words"}, {"docs/append.log", "line 1\n"}, {"cut.bin", bytes_of(5000, 2)}},
                 {{"local.txt", "made on the disk"}},
                 {cloud(op::write, "docs/new.txt", "made in the cloud"), cloud(op::write, "docs/edit.txt", "other words"),
                  cloud(op::append, "docs/append.log", "line 2\n"), truncated(side::cloud, "cut.bin", 700), settle()}});
  for (auto& row : std::vector<scenario>{
           {"cloud_edits_arrive_as_deltas_after_a_refresh",
            {{"docs/edit.txt", "first words"}, {"gone.txt", "to be deleted"}},
            {},
            {cloud(op::write, "docs/new.txt", "made in the cloud"), cloud(op::write, "docs/edit.txt", "other words"),
             cloud(op::remove, "gone.txt"), settle()}},
           {"cloud_renames_arrive_as_deltas_after_a_refresh",
            {{"a/one.txt", "one"}, {"b/two.txt", "two"}},
            {},
            {renamed(side::cloud, "a/one.txt", "a/uno.txt"), renamed(side::cloud, "b", "c/b"), settle()}}}) {
    row.by_deltas = true;
    out.push_back(row);
  }
  // Each rename takes the name the one before it freed: the disk must follow
  // by moves, never by an upload of a name's old content over the cloud's.
  for (auto& row : std::vector<scenario>{
           {"a_cloud_rename_chain_reusing_freed_names",
            {{"r/a.txt", "content a"}, {"r/b.txt", "content b"}, {"r/c.txt", "content c"}},
            {},
            {settle(), renamed(side::cloud, "r/c.txt", "r/d.txt"), renamed(side::cloud, "r/b.txt", "r/c.txt"),
             renamed(side::cloud, "r/a.txt", "r/b.txt"), settle()}},
           {"a_cloud_rename_chain_of_top_level_files_and_folders",
            {{"a", "content a"}, {"b", "content b"}, {"c", "content c"}, {"x/in.txt", "in x"}, {"y/in.txt", "in y"}},
            {},
            {settle(), renamed(side::cloud, "c", "d"), renamed(side::cloud, "b", "c"), renamed(side::cloud, "a", "b"),
             renamed(side::cloud, "y", "z"), renamed(side::cloud, "x", "y"), settle()}}}) {
    out.push_back(row);
    row.name += "_by_deltas";
    row.by_deltas = true;
    out.push_back(row);
  }
  out.push_back({"renames_and_moves_of_files_and_folders_on_both_sides",
                 {{"a/one.txt", "one"}, {"a/two.txt", "two"}, {"b/three.txt", "three"}, {"c", folder}},
                 {},
                 {renamed(side::local, "a/one.txt", "a/uno.txt"), renamed(side::local, "a/two.txt", "b/two.txt"),
                  settle(), renamed(side::cloud, "a/uno.txt", "c/uno.txt"), renamed(side::cloud, "b", "c/b"), settle(),
                  renamed(side::local, "c/b", "d"), settle()}});
  // A disk rename taken straight back, before the cloud's move leaves, while it
  // waits and after it arrived: the file must end in the cloud under its first name.
  out.push_back({"a_disk_rename_taken_straight_back_before_the_move_leaves",
                 {{"Notes.txt", "the notes"}, {"other.txt", "untouched"}},
                 {},
                 {renamed(side::local, "Notes.txt", "Memo.txt"), renamed(side::local, "Memo.txt", "Notes.txt"),
                  settle()}});
  out.push_back({"a_disk_rename_taken_straight_back_after_the_move_arrived",
                 {{"Notes.txt", "the notes"}, {"other.txt", "untouched"}},
                 {},
                 {renamed(side::local, "Notes.txt", "Memo.txt"),
                  waiting_for_log("\"Notes.txt\" MOVE to \"Memo.txt\" OK\n"),
                  renamed(side::local, "Memo.txt", "Notes.txt"), settle()}});
  out.push_back({"a_disk_rename_taken_straight_back_while_the_move_waits",
                 {{"Notes.txt", "the notes"}, {"other.txt", "untouched"}},
                 {},
                 {renamed(side::local, "Notes.txt", "Memo.txt"),
                  waiting_for_log("Queueing <remote move of \"Notes.txt\" to \"Memo.txt\">\n"),
                  renamed(side::local, "Memo.txt", "Notes.txt"), settle()}});
  // The cloud has moved the file but its answer is held while the name comes back: the answer
  // arrives before the index shows the move, or after it.
  for (int held_for : {300, 3000}) {
    fault held_move = fault_of(fault::stall, "MOVE", "/disk/Notes.txt", 0, 0);
    held_move.duration = std::chrono::milliseconds(held_for);
    scenario back{"a_disk_rename_taken_straight_back_while_the_move_is_answered_in_" + std::to_string(held_for) + "_ms",
                  {{"Notes.txt", "the notes"}, {"other.txt", "untouched"}},
                  {},
                  {with_fault(held_move), renamed(side::local, "Notes.txt", "Memo.txt"),
                   waiting_for_request("MOVE", "/disk/Notes.txt"), renamed(side::local, "Memo.txt", "Notes.txt"),
                   settle()}};
    if (held_for == 3000)
      back.open_fault =
          "the index shows the move before its answer: the destination's pending entry went with its local "
          "file, so the answer hands no synced state over; the cloud's file comes down as a second copy "
          "and the disk's goes up";
    out.push_back(back);
  }
  out.push_back({"case_only_renames_of_a_file_and_a_folder_on_the_disk",
                 {{"f/one.txt", "one"}, {"h/three.txt", "three"}},
                 {},
                 {renamed(side::local, "f/one.txt", "f/One.txt"), settle(), renamed(side::local, "h", "H"), settle()}});
  out.push_back({"case_only_renames_of_a_file_and_a_folder_in_the_cloud",
                 {{"g/two.txt", "two"}, {"k/four.txt", "four"}},
                 {},
                 {renamed(side::cloud, "g/two.txt", "g/Two.txt"), settle(), renamed(side::cloud, "k", "K"), settle()},
                 90,
                 "Wine keeps the old name on the engine's case-only MoveFileW (reported as done), so the engine "
                 "takes the cloud's rename back; Windows renames in place"});
  out.push_back({"a_file_replaced_by_a_folder_and_back_on_each_side",
                 {{"x", "file x"}, {"y", "file y"}},
                 {},
                 {local(op::file_to_folder, "x", "inside x", "in.txt"), cloud(op::file_to_folder, "y", "inside y", "in.txt"),
                  settle(), local(op::folder_to_file, "y", "file y again"), cloud(op::folder_to_file, "x", "file x again"),
                  settle()}});
  out.push_back({"files_held_open_without_sharing_sync_once_released",
                 {{"busy.txt", "old in both"}},
                 {},
                 {settle(), local(op::write, "held.txt", "written, then held"), local(op::hold_open, "held.txt"),
                  local(op::hold_open, "busy.txt"), cloud(op::write, "busy.txt", "new from the cloud"), pause_for(3000),
                  local(op::release, "held.txt"), local(op::release, "busy.txt"), settle()}});
  out.push_back({"a_read_only_file_takes_a_cloud_edit_and_goes_up_changed",
                 {{"ro.txt", "first"}},
                 {{"ro up.txt", "read-only from the start"}},
                 {local(op::read_only, "ro up.txt"), settle(), local(op::read_only, "ro.txt"),
                  cloud(op::write, "ro.txt", "changed in the cloud"), settle()}});
  out.push_back({"both_sides_edit_one_file_and_both_contents_survive",
                 {{"shared.txt", "the start"}},
                 {},
                 {local(op::write, "shared.txt", "the disk's words"), cloud(op::write, "shared.txt", "the cloud's words"),
                  settle()}});
  return out;
}

std::vector<scenario> deletes_and_scale() {
  std::vector<scenario> out;
  scenario many{"many_files_deleted_at_once_on_each_side", {}, {}, {}};
  for (int i = 0; i < 60; ++i) {
    many.cloud_tree["cloud side/f" + std::to_string(i) + ".txt"] = "cloud " + std::to_string(i);
    many.local_tree["local side/f" + std::to_string(i) + ".txt"] = "local " + std::to_string(i);
  }
  many.cloud_tree["kept/k.txt"] = "kept";
  many.steps = {local(op::remove, "cloud side"), cloud(op::remove, "local side"), settle()};
  out.push_back(many);
  return out;
}


// Each request kind once answered by the status, then the steps that need each kind.
scenario status_on_every_kind(unsigned status, bool retry_after) {
  scenario sc;
  sc.name = "status_" + std::to_string(status) + (retry_after ? "_with_retry_after" : "") + "_on_every_request_kind";
  sc.cloud_tree = {{"moved.txt", "to be moved"}, {"gone.txt", "to be deleted"}};
  const auto answer = [&](const std::string& method, const std::string& prefix) {
    fault f = fault_of(fault::status, method, prefix, status);
    if (retry_after) f.headers.push_back({"Retry-After", "1"});
    return with_fault(f);
  };
  step index = answer("GET", "");
  index.what = op::path_fault;
  index.path = "/disk";
  index.fault.path_prefix.clear();
  sc.steps = {answer("PUT", "/disk/"), answer("MKCOL", "/disk/"), answer("MOVE", "/disk/"), answer("DELETE", "/disk/"),
              answer("GET", "/disk/"), answer("PROPFIND", "/disk"),
              local(op::write, "up.txt", "uploaded through a " + std::to_string(status)),
              local(op::make_folder, "made"), renamed(side::local, "moved.txt", "moved again.txt"),
              local(op::remove, "gone.txt"), settle(), index,
              cloud(op::write, "down.txt", "downloaded through a " + std::to_string(status)), settle()};
  // The engine backs off for minutes after these answers (five after a 507): its clock runs at a
  // hundredth, so that the retries come within seconds.
  sc.clock_scale = 0.01;
  return sc;
}

std::vector<scenario> faults_on_the_wire() {
  std::vector<scenario> out;
  for (unsigned status : {500u, 502u, 503u, 507u, 423u, 429u}) out.push_back(status_on_every_kind(status, false));
  out.push_back(status_on_every_kind(429, true));
  out.push_back(status_on_every_kind(503, true));

  scenario put{"connection_dropped_mid_put_at_several_offsets", {}, {}, {}};
  for (std::size_t at : {0u, 1000u, 40000u}) put.steps.push_back(with_fault(fault_of(fault::drop_request_body, "PUT", "/disk/", 0, at)));
  for (int i = 0; i < 3; ++i) put.steps.push_back(local(op::write, "up" + std::to_string(i) + ".bin", bytes_of(70000, char('a' + i))));
  put.steps.push_back(settle());
  out.push_back(put);

  scenario get{"connection_dropped_mid_get_at_several_offsets", {}, {}, {}};
  for (std::size_t at : {50u, 1000u, 40000u}) get.steps.push_back(with_fault(fault_of(fault::close_after, "GET", "/disk/", 0, at)));
  for (int i = 0; i < 3; ++i) get.steps.push_back(cloud(op::write, "down" + std::to_string(i) + ".bin", bytes_of(70000, char('k' + i))));
  get.steps.push_back(settle());
  out.push_back(get);

  scenario net{"network_switched_off_and_on_during_transfers", {{"big down.bin", bytes_of(300000, 'n')}}, {}, {}};
  // Both transfers are held in flight when the network goes off.
  // The request path carries the name percent-encoded.
  fault held_up = fault_of(fault::stall_request_body, "PUT", "/disk/big%20up.bin", 0, 100000);
  held_up.duration = std::chrono::milliseconds(3000);
  fault held_down = fault_of(fault::stall, "GET", "/disk/later.bin", 0, 50000);
  held_down.duration = std::chrono::milliseconds(3000);
  net.steps = {with_fault(held_up), with_fault(held_down), local(op::write, "big up.bin", bytes_of(300000, 'u')),
               cloud(op::write, "later.bin", bytes_of(200000, 'l')), waiting_for_stalled_bodies(1),
               waiting_for_request("GET", "/disk/later.bin"), local(op::write, "while off.txt", "written while off"),
               test_step(op::network_off), pause_for(500), test_step(op::network_on), settle()};
  out.push_back(net);

  // The upload's body stalls while the file changes under it; the cloud must end with the last content.
  for (const char* change : {"changed", "appended", "truncated", "deleted"}) {
    scenario sc{std::string("a_file_") + change + "_while_it_uploads", {}, {}, {}};
    fault stall = fault_of(fault::stall_request_body, "PUT", "/disk/", 0, 20000);
    stall.duration = std::chrono::milliseconds(1500);
    // The change waits for the PUT's body to stall: the request is on its way.
    sc.steps = {with_fault(stall), local(op::write, "moving.bin", bytes_of(80000, 'm')), waiting_for_stalled_bodies(1)};
    const std::string what = change;
    if (what == "changed") sc.steps.push_back(local(op::write, "moving.bin", bytes_of(60000, 'c')));
    if (what == "appended") sc.steps.push_back(local(op::append, "moving.bin", "and a tail"));
    if (what == "truncated") sc.steps.push_back(truncated(side::local, "moving.bin", 3000));
    if (what == "deleted") sc.steps.push_back(local(op::remove, "moving.bin"));
    sc.steps.push_back(settle());
    // At a hundredth the engine's probes of the stalled PUT end before it lands: the new content's
    // PUT then meets the landed one's 412.
    sc.clock_scale = 0.01;
    out.push_back(sc);
  }

  scenario during_get{"a_cloud_file_changed_while_it_downloads", {}, {}, {}};
  fault slow = fault_of(fault::stall, "GET", "/disk/", 0, 20000);
  slow.duration = std::chrono::milliseconds(1500);
  // The stall holds the first GET; the change lands while it is held.
  during_get.steps = {with_fault(slow), cloud(op::write, "coming.bin", bytes_of(80000, 'g')),
                      waiting_for_request("GET", "/disk/coming.bin"), cloud(op::write, "coming.bin", bytes_of(50000, 'h')),
                      settle()};
  out.push_back(during_get);

  // Each answer stalls past its task's time-out (cut to a fiftieth: the
  // download's 30 s between bytes, the upload's final answer of 10 minutes);
  // the task gives up and its retry ends in agreement.
  const auto stall_for = [](const std::string& method, const std::string& prefix, int seconds) {
    fault f = fault_of(fault::stall, method, prefix, 0, 0);
    f.duration = std::chrono::seconds(seconds);
    return with_fault(f);
  };
  scenario stalled{"stalled_transfer_answers_past_their_time_outs", {}, {}, {}};
  stalled.timeout_scale = 0.02;
  stalled.settle_seconds = 150;
  stalled.logged = {{"Timeout hit in task <download of \"down.bin\">", 1}, {"Timeout hit in task <upload of \"up.bin\">", 1}};
  stalled.steps = {stall_for("GET", "/disk/", 5), cloud(op::write, "down.bin", bytes_of(60000, 's')), settle(),
                   stall_for("PUT", "/disk/", 20), local(op::write, "up.bin", bytes_of(60000, 't')), settle()};
  out.push_back(stalled);

  // The index answer stalls past the index step's 30 minutes, cut to a hundredth.
  scenario stalled_index{"a_stalled_index_answer_past_its_time_out", {{"index.txt", "listed"}}, {}, {}};
  stalled_index.timeout_scale = 0.01;
  stalled_index.settle_seconds = 150;
  stalled_index.logged = {{"Timeout hit in task <index>", 1}};
  step index_stall = stall_for("GET", "", 25);
  index_stall.what = op::path_fault;
  index_stall.path = "/disk";
  index_stall.fault.path_prefix.clear();
  stalled_index.steps = {index_stall, cloud(op::write, "index.txt", "listed again"), settle()};
  out.push_back(stalled_index);

  // The sync folder's volume fills up during a download (the state files
  // live there too); once it has room again everything arrives.
  scenario full{"a_full_disk_during_a_download_loses_nothing", {{"first.txt", "fits"}}, {{"mine.txt", "written here"}}, {}};
  full.disk_bytes = 3 << 20;
  step more_room = test_step(op::grow_disk);
  more_room.count = 64 << 20;
  full.steps = {cloud(op::write, "big.bin", bytes_of(5 << 20, 'f')), cloud(op::write, "small.txt", "small"),
                waiting_for_request("GET", "/disk/big.bin"), pause_for(4000), local(op::write, "mine.txt", "changed while full"),
                more_room, settle()};
  full.settle_seconds = 180;
  full.open_fault =
      "Wine 8 queues a completion packet for a write that fails at once (disk full), so the file service's "
      "write completes twice and the process crashes (full_volume_test states it); Windows queues none";
  out.push_back(full);
  return out;
}

std::vector<scenario> names_and_storms() {
  std::vector<scenario> out;
  scenario storm{"a_rename_storm_of_a_thousand_renames_files_and_folders", {}, {{"storm/a.txt", "storm file"}, {"nest/inner.txt", "nested"}}, {}};
  std::string file = "storm/a.txt", dir = "nest";
  for (int i = 0; i < 1000; ++i) {
    if (i % 4 == 3) {
      const std::string next = "nest" + std::to_string(i);
      storm.steps.push_back(renamed(side::local, dir, next));
      dir = next;
    } else {
      const std::string next = "storm/a" + std::to_string(i) + ".txt";
      storm.steps.push_back(renamed(side::local, file, next));
      file = next;
    }
  }
  storm.steps.push_back(settle());
  storm.settle_seconds = 150;
  out.push_back(storm);

  std::string deep_local, deep_cloud;
  for (int i = 0; i < 7; ++i) deep_local += (i ? "/" : "") + std::string("folder with a long name number ") + char('0' + i);
  deep_cloud = deep_local + "/from the cloud.txt";
  deep_local += "/from the disk.txt";
  out.push_back({"paths_longer_than_260_characters_on_both_sides", {{deep_cloud, "deep in the cloud"}}, {{deep_local, "deep on the disk"}},
                 {}});
  out.push_back({"a_disk_edit_past_260_characters_goes_up",
                 {{deep_cloud, "deep in the cloud"}},
                 {{deep_local, "deep on the disk"}},
                 {local(op::write, deep_local, "deep on the disk, changed"), settle()}});
  out.push_back({"names_the_disk_cannot_hold_get_local_names_and_stay_in_sync",
                 {{"a:b.txt", "a colon"}, {"q?.txt", "a question"}, {"plain.txt", "plain"}},
                 {},
                 {local(op::write, "plain.txt", "plain, changed on the disk"), settle()}});
  return out;
}

// An edit on one side against a delete, a rename or a move of the same path or
// of its folder on the other: the edit survives, what was not edited follows
// the other side.
std::vector<scenario> edits_against_deletes_and_moves() {
  std::vector<scenario> out;
  out.push_back({"a_disk_edit_against_a_cloud_delete_goes_up_as_a_new_file",
                 {{"e/gone.txt", "the start"}, {"e/other.txt", "untouched"}},
                 {},
                 {test_step(op::network_off), cloud(op::remove, "e/gone.txt"),
                  local(op::write, "e/gone.txt", "edited on the disk"), test_step(op::network_on), settle()}});
  out.push_back({"a_cloud_edit_against_a_disk_delete_comes_down",
                 {{"c/f.txt", "the start"}, {"c/other.txt", "untouched"}},
                 {},
                 {local(op::remove, "c/f.txt"), cloud(op::write, "c/f.txt", "edited in the cloud"), settle()}});
  out.push_back({"a_cloud_edit_against_a_disk_delete_of_its_folder_keeps_the_edit",
                 {{"g/f.txt", "the start"}, {"g/other.txt", "untouched"}},
                 {},
                 {local(op::remove, "g"), cloud(op::write, "g/f.txt", "edited in the cloud"), settle()}});
  // The cloud edit lands after the last listing and before the folder's DELETE leaves: nothing tells
  // the engine of it but the cloud itself.
  out.push_back({"a_cloud_edit_unseen_against_a_disk_delete_of_its_folder_keeps_the_edit",
                 {{"u/f.txt", "the start"}, {"u/other.txt", "untouched"}, {"u/deep/d.txt", "deep"}},
                 {},
                 {local(op::remove, "u"), cloud(op::write, "u/f.txt", "edited in the cloud"), pause_for(3000),
                  settle()}});
  // The disk swaps a folder for a file while the cloud adds a file in the folder, unseen when the file's
  // upload frees its path: the cloud's new file and its folder stay, the disk's file is kept beside them.
  scenario swapped{"a_disk_folder_swapped_for_a_file_against_a_cloud_add_inside_keeps_both",
                   {{"s/old.txt", "there before"}},
                   {},
                   {local(op::folder_to_file, "s", "a disk file"), cloud(op::write, "s/new.txt", "made in the cloud"),
                    pause_for(3000), settle()}};
  // Either may take the numbered name.
  swapped.may_move = {{"s/new.txt", "s (2)/new.txt"}};
  swapped.may_keep = {{"s", "a disk file"}};
  swapped.must_keep = {{"s", "a disk file"}};
  out.push_back(swapped);
  out.push_back({"a_folder_emptied_by_a_move_then_deleted_on_the_disk_stays_deleted",
                 {{"m/a.txt", "moved out"}, {"k/b.txt", "moved away"}, {"j", folder}},
                 {},
                 {renamed(side::local, "m/a.txt", "a.txt"), local(op::remove, "m"), settle(),
                  renamed(side::local, "k/b.txt", "j/b.txt"), settle(), local(op::remove, "k"), settle()}});
  // The same without a sync between the move and the delete, on either side, and with the network off.
  for (const side where : {side::local, side::cloud})
    for (const bool offline : {false, true}) {
      scenario sc{std::string("a_folder_emptied_by_a_move_then_deleted_") + (where == side::local ? "on_the_disk" : "in_the_cloud") +
                      (offline ? "_while_offline" : "") + "_at_once_stays_deleted",
                  {{"m/a.txt", "moved out"}, {"m/sub/b.txt", "moved too"}, {"n", folder}},
                  {},
                  {}};
      if (offline) sc.steps.push_back(test_step(op::network_off));
      sc.steps.push_back(renamed(where, "m/a.txt", "a.txt"));
      sc.steps.push_back(renamed(where, "m/sub", "n/sub"));
      sc.steps.push_back(where == side::local ? local(op::remove, "m") : cloud(op::remove, "m"));
      if (offline) sc.steps.push_back(test_step(op::network_on));
      sc.steps.push_back(settle());
      out.push_back(sc);
    }
  // A hierarchy renamed level by level on the disk, and one rebuilt level by level beside the old one
  // whose emptied folders are then deleted: no emptied folder comes back.
  out.push_back({"a_hierarchy_renamed_level_by_level_on_the_disk_leaves_no_old_folder",
                 {{"p/one.txt", "one"}, {"p/q/two.txt", "two"}, {"p/q/r/three.txt", "three"}},
                 {},
                 {renamed(side::local, "p", "P1"), renamed(side::local, "P1/q", "P1/Q2"),
                  renamed(side::local, "P1/Q2/r", "P1/Q2/R3"), settle()}});
  out.push_back({"a_hierarchy_rebuilt_level_by_level_on_the_disk_leaves_no_emptied_folder",
                 {{"p/one.txt", "one"}, {"p/q/two.txt", "two"}, {"p/q/r/three.txt", "three"}},
                 {},
                 {local(op::make_folder, "x"), renamed(side::local, "p/one.txt", "x/one.txt"), local(op::make_folder, "x/q"),
                  renamed(side::local, "p/q/two.txt", "x/q/two.txt"), renamed(side::local, "p/q/r", "x/q/r"),
                  local(op::remove, "p/q"), local(op::remove, "p"), settle()}});
  // The cloud's move wins the source: the disk's name is kept as a copy.
  scenario both_moved{"both_sides_move_one_file_to_different_names_and_settle",
                      {{"v/a.txt", "moved twice"}, {"w", folder}},
                      {},
                      {test_step(op::network_off), renamed(side::local, "v/a.txt", "v/b.txt"),
                       renamed(side::cloud, "v/a.txt", "w/c.txt"), test_step(op::network_on), settle()}};
  both_moved.may_keep = {{"w/c.txt", "moved twice"}};
  out.push_back(both_moved);
  // The cloud deletes a folder while the disk adds a file in it and edits another: those two and their
  // folder stay, what nobody changed stays deleted.
  out.push_back({"a_cloud_folder_delete_against_a_disk_add_and_edit_keeps_only_those",
                 {{"h/a.txt", "the start"}, {"h/b.txt", "untouched"}, {"h/sub/c.txt", "untouched too"},
                  {"h/add/d.txt", "untouched as well"}},
                 {},
                 {test_step(op::network_off), cloud(op::remove, "h"), local(op::write, "h/a.txt", "edited on the disk"),
                  local(op::write, "h/add/new.txt", "made on the disk"), test_step(op::network_on), settle()}});
  // The same while the disk's new file is on its way up: its upload is in flight when the removal
  // arrives, and the untouched files still stay deleted.
  fault held_new = fault_of(fault::stall_request_body, "PUT", "/disk/g/", 0, 20000);
  held_new.duration = std::chrono::milliseconds(2000);
  scenario in_flight{"a_cloud_folder_delete_against_a_disk_add_in_flight_keeps_only_the_add",
                     {{"g/b.txt", "untouched"}, {"g/sub/c.txt", "untouched too"}},
                     {},
                     {with_fault(held_new), local(op::write, "g/new.bin", bytes_of(80000, 'n')),
                      waiting_for_stalled_bodies(1), cloud(op::remove, "g"), settle()}};
  // The removal reaches the cloud while the body is held, so it never covered the new file.
  in_flight.must_keep = {{"g/new.bin", bytes_of(80000, 'n')}};
  out.push_back(in_flight);
  // The cloud puts a file where the disk's folder, with a new file inside, stands: the upload meets a 409
  // and the cloud's file comes down; the folder is kept under a numbered name, and nothing of the disk's
  // ends in the data folder.
  scenario folder_against_file{"a_disk_add_in_a_folder_the_cloud_made_a_file_keeps_both",
                               {{"n/old.txt", "there before"}},
                               {},
                               {cloud(op::folder_to_file, "n", "a cloud file"),
                                local(op::write, "n/new.txt", "made on the disk"), pause_for(3000), settle()}};
  // The folder goes aside whole, under the first numbered name, and its files go up.
  folder_against_file.may_move = {{"n/new.txt", "n (2)/new.txt"}};
  folder_against_file.may_keep = {{"n (2)/old.txt", "there before"}};
  folder_against_file.must_keep = {{"n", "a cloud file"}};
  out.push_back(folder_against_file);
  // The same with both changes made while the network is off, files deep in the folder too.
  scenario offline_folder_against_file{"a_disk_folder_with_new_files_the_cloud_made_a_file_while_offline_keeps_both",
                                       {{"B/old.txt", "there before"}, {"B/sub/deep.txt", "deep before"}},
                                       {},
                                       {test_step(op::network_off), cloud(op::folder_to_file, "B", "a cloud file"),
                                        local(op::write, "B/new.txt", "made on the disk"),
                                        local(op::write, "B/sub/more.txt", "more on the disk"),
                                        test_step(op::network_on), settle()}};
  offline_folder_against_file.may_move = {{"B/new.txt", "B (2)/new.txt"},
                                           {"B/sub/more.txt", "B (2)/sub/more.txt"},
                                           {"B/sub", "B (2)/sub"}};
  offline_folder_against_file.may_keep = {{"B (2)/old.txt", "there before"}, {"B (2)/sub/deep.txt", "deep before"}};
  offline_folder_against_file.must_keep = {{"B", "a cloud file"}};
  offline_folder_against_file.operations_at_product_spacing = true;
  out.push_back(offline_folder_against_file);
  // The same with the index read at once after the network is back.
  offline_folder_against_file.name += "_and_the_index_at_once";
  offline_folder_against_file.operations_at_product_spacing = false;
  out.push_back(offline_folder_against_file);
  scenario offline_swap{"a_disk_folder_swapped_for_a_file_against_a_cloud_add_inside_while_offline_keeps_both",
                        {{"t/old.txt", "there before"}},
                        {},
                        {test_step(op::network_off), local(op::folder_to_file, "t", "a disk file"),
                         cloud(op::write, "t/new.txt", "made in the cloud"), test_step(op::network_on), settle()}};
  offline_swap.may_move = {{"t/new.txt", "t (2)/new.txt"}};
  offline_swap.may_keep = {{"t", "a disk file"}};
  offline_swap.must_keep = {{"t", "a disk file"}};
  out.push_back(offline_swap);
  // A new disk folder and a new cloud file of one name, the file unseen when the folder's MKCOL leaves:
  // the MKCOL meets a 405; both reach both sides, one under a numbered name.
  scenario mkcol_on_a_file{"a_new_disk_folder_against_an_unseen_new_cloud_file_of_its_name_settles",
                           {{"keep.txt", "there before"}},
                           {},
                           {cloud(op::write, "m", "a cloud file"), local(op::write, "m/x.txt", "made on the disk"),
                            pause_for(3000), settle()}};
  mkcol_on_a_file.may_move = {{"m/x.txt", "m (2)/x.txt"}};
  mkcol_on_a_file.must_keep = {{"m", "a cloud file"}};
  mkcol_on_a_file.logged = {{"\"m\" MKCOL 405", 1}};
  out.push_back(mkcol_on_a_file);
  // New on both sides at once under names apart only in case: the disk cannot hold both, so one of
  // them takes a numbered name and both reach both sides.
  for (const bool offline : {true, false}) {
    scenario sc{std::string("a_cloud_file_and_a_disk_file_new_apart_only_in_case_both_stay") + (offline ? "_while_offline" : ""),
                {{"c/keep.txt", "there before"}},
                {},
                {}};
    if (offline) sc.steps.push_back(test_step(op::network_off));
    sc.steps.push_back(cloud(op::write, "c/Report.txt", "the cloud's report"));
    sc.steps.push_back(local(op::write, "c/report.txt", "the disk's report"));
    if (offline) sc.steps.push_back(test_step(op::network_on));
    sc.steps.push_back(settle());
    // The disk's goes up under the numbered name, or keeps its cloud name with the numbered one as
    // its local name (the cloud took it before the cloud's own was known).
    sc.may_move = {{"c/report.txt", "c/report (2).txt"}};
    out.push_back(sc);
  }
  // The disk moves a file away and makes a folder of its old name while the cloud edits the file.
  for (const bool offline : {false, true}) {
    scenario sc{std::string("a_disk_move_and_a_folder_of_the_old_name_against_a_cloud_edit_settles") + (offline ? "_while_offline" : ""),
                {{"d/f.txt", "the start"}},
                {},
                {settle()}};
    if (offline) sc.steps.push_back(test_step(op::network_off));
    sc.steps.push_back(renamed(side::local, "d/f.txt", "d/g.txt"));
    sc.steps.push_back(local(op::make_folder, "d/f.txt"));
    sc.steps.push_back(cloud(op::write, "d/f.txt", "edited in the cloud"));
    if (offline) sc.steps.push_back(test_step(op::network_on));
    sc.steps.push_back(settle());
    // The edit follows the move and replaces the synced content there; the folder may go aside.
    sc.may_move = {{"d/f.txt", "d/g.txt"}};
    sc.may_be_replaced = {{"d/g.txt", "the start"}};
    out.push_back(sc);
  }
  // A rename inside a folder that the other side moves: one copy, at the moved folder's new place.
  for (const bool offline : {false, true})
    for (const side renamer : {side::local, side::cloud}) {
      const side mover = renamer == side::local ? side::cloud : side::local;
      scenario sc{std::string(renamer == side::local ? "a_disk_rename_inside_a_folder_the_cloud_moves_leaves_one_copy"
                                                     : "a_cloud_rename_inside_a_folder_the_disk_moves_leaves_one_copy") +
                      (offline ? "_while_offline" : ""),
                  {{"m/a.txt", "renamed inside"}, {"n", folder}},
                  {},
                  {settle()}};
      if (offline) sc.steps.push_back(test_step(op::network_off));
      sc.steps.push_back(renamed(renamer, "m/a.txt", "m/b.txt"));
      sc.steps.push_back(renamed(mover, "m", "n/m"));
      if (offline) sc.steps.push_back(test_step(op::network_on));
      sc.steps.push_back(settle());
      out.push_back(sc);
    }
  // The cloud moves the folder after the engine decided the rename inside it and before its MOVE
  // arrives: the MOVE meets a source that is gone, and nothing else tells the engine of the folder's
  // move. The rename must follow the folder, never come back as a copy under the old folder.
  {
    scenario sc{"a_disk_rename_whose_move_meets_the_folder_moved_by_the_cloud_leaves_one_copy",
                {{"m/a.txt", "renamed inside"}, {"n", folder}},
                {},
                {settle(), cloud_renamed_when_request_arrives("m", "n/m", "MOVE", "/disk/m/a.txt"),
                 renamed(side::local, "m/a.txt", "m/b.txt"), waiting_for_request("MOVE", "/disk/m/a.txt"),
                 settle()}};
    sc.logged = {{"\"m/a.txt\" MOVE to \"m/b.txt\" 404", 1}};
    sc.settle_seconds = 45;
    out.push_back(sc);
  }
  // Neither side sees the other's change first: the edit follows the rename.
  out.push_back({"a_disk_edit_against_a_cloud_rename_follows_the_rename",
                 {{"r/a.txt", "the start"}},
                 {},
                 {test_step(op::network_off), local(op::write, "r/a.txt", "edited on the disk"),
                  renamed(side::cloud, "r/a.txt", "r/b.txt"), test_step(op::network_on), settle()}});
  return out;
}

std::vector<scenario> all_scenarios() {
  std::vector<scenario> out;
  for (auto* group : {&edits_and_names, &edits_against_deletes_and_moves, &deletes_and_scale, &faults_on_the_wire,
                       &names_and_storms}) {
    auto part = group();
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

class sync_scenarios_test : public scenario_runner, public ::testing::WithParamInterface<scenario> {};

TEST_P(sync_scenarios_test, ends_equal_and_loses_nothing) { run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(table, sync_scenarios_test, ::testing::ValuesIn(all_scenarios()),
                         [](const ::testing::TestParamInfo<scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace sarvel::core::detail::scenarios
