#pragma once
// The application's version, fixed in the build.

constexpr char ApplicationVersion[] = "3.0.8.2489";
