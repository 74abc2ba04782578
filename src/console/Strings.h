// Every text the user sees on standard output, in one place. Each is formatted with its
// arguments (platform/portable/Format.h) and never built by joining pieces.
#pragma once

#include <string_view>

namespace farm::console {

inline constexpr std::string_view SPromptValues = "Enter the number of values (default %d): ";
inline constexpr std::string_view SPromptWorkers = "Enter the number of workers (default %d): ";
inline constexpr std::string_view SPromptLevel =
    "Enter the maximum level of a CPU-time wasting (default %d): ";
inline constexpr std::string_view SCreatingFarmer = "Creating Farmer...";
inline constexpr std::string_view SGeneratingValues = "Generating values...";
inline constexpr std::string_view SEmployingWorkers = "Employing workers...";
inline constexpr std::string_view STotalSum = "Total sum of generated values: %g";
inline constexpr std::string_view SPressEnter = "Press [Enter] to continue...";
inline constexpr std::string_view SFarmerBytesToGo = "Farmer: %d bytes to go...";
inline constexpr std::string_view SWorkerReported = "Worker %x reported an intermediate sum of %g";

}  // namespace farm::console
