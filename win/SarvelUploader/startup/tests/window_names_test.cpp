#include "win/SarvelUploader/startup/window_names.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WindowNames, RegisteredMessagesAndGestures) {
  const struct {
    UINT value;
    const wchar_t* text;
  } cases[] = {
      {WindowNames::ShowMainWindow, L"Sarvel2.ShowMainWindow.Message.FA6B850A-D81C-4ADA-8454-2ECF9EFDE53F"},
      {WindowNames::ExternalLogout, L"Sarvel2.ExternalLogout.Message.94511534-5DC5-4735-BAA0-42432F54A32B"},
      {WindowNames::ShowLoginForNotes, L"Sarvel2.ShowLoginForNotes.Message.7DA0E356-376B-4555-8B69-B999704DBED5"},
      {WindowNames::TaskbarCreated, L"TaskbarCreated"},
      {WindowNames::ForwardWheel, L"Sarvel2.ForwardWheel.Message.98A48757-9BCF-4190-A5FA-36908338BC9C"},
      {WindowNames::TouchZooming, L"Sarvel2.TouchZooming.Message.788E128F-29E4-47F8-93CF-052DDEA30BE8"},
  };
  for (const auto& c : cases) {
    EXPECT_GE(c.value, 0xC000u);
    EXPECT_EQ(::RegisterWindowMessageW(c.text), c.value);
  }
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(user32, "GetGestureInfo")),
            reinterpret_cast<void*>(WindowNames::GetGestureInfo));
  EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(user32, "CloseGestureInfoHandle")),
            reinterpret_cast<void*>(WindowNames::CloseGestureInfoHandle));
  EXPECT_STREQ(L"Sarvel2.MainFrame.ClassName.B61792C2-03C7-4C49-AAD1-3A9C49CD8F12", WindowNames::MainFrameClassName);
}

}  // namespace
