#pragma once
// Basic scalar types of the manager API.

// Results of API calls: non-zero (true) for success.
typedef bool PVSSboolean;
constexpr PVSSboolean PVSS_TRUE = true;
constexpr PVSSboolean PVSS_FALSE = false;

// Number of a system of the project; the simulated project is system 1, named "System1".
typedef int SystemNumType;
