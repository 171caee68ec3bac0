#pragma once
// Resource ids of the program.

#define IDI_APPLICATION_ICON 200
