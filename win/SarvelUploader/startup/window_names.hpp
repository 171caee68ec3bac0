#pragma once
// Names the window side shares from before the entry point runs: registered
// window messages, by which a second instance signals the first, the main
// frame's class name and the touch-gesture functions of systems that have
// them. The registry keys are AppRegistry's.
#include <windows.h>

namespace WindowNames {

// Equal in every process of the session; 0 when the registration failed.
extern const UINT ShowMainWindow;
extern const UINT ExternalLogout;
extern const UINT ShowLoginForNotes;
extern const UINT TaskbarCreated;
extern const UINT ForwardWheel;
extern const UINT TouchZooming;

extern const wchar_t MainFrameClassName[];

using GetGestureInfoFunction = BOOL(WINAPI*)(HANDLE gesture, void* info);
using CloseGestureInfoHandleFunction = BOOL(WINAPI*)(HANDLE gesture);
// Null where the system has no touch gestures.
extern const GetGestureInfoFunction GetGestureInfo;
extern const CloseGestureInfoHandleFunction CloseGestureInfoHandle;

}  // namespace WindowNames
