#pragma once
// The UI runtime of the process: OLE, the common control classes, the
// application module and control hosting, brought up before any window
// exists and torn down after the last one.

namespace WTL {
class CAppModule;
}

// The process's application module; windows and message loops register with it.
WTL::CAppModule& GetAppModule();

void InitializeUiRuntime();
void ShutdownUiRuntime();
