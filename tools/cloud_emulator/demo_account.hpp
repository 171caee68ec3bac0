#pragma once
// The demo account of a hand-run emulator: a user with a few folders,
// documents and pictures and one public file, to look at the program with.
#include "tools/cloud_emulator/cloud_tree_model.hpp"

namespace sarvel::test {

class cloud_emulator;

// Adds the demo user and its files to the emulator and answers the account.
// The password and the token are drawn fresh for each call.
cloud_account add_demo_account(cloud_emulator& emulator);

// The demo's public file.
inline constexpr const char* demo_public_file = "Shared/Price list.txt";

}  // namespace sarvel::test
