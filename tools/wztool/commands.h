// The subcommands of wztool. Each takes the words after its name and returns the process
// exit status: 0 success, 1 failure (input, output), 2 bad usage.
#pragma once

#include <string>
#include <vector>

namespace wz::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int RunProbe(const std::vector<std::string>& args);
int RunMux(const std::vector<std::string>& args);
int RunSample(const std::vector<std::string>& args);
int RunConvert(const std::vector<std::string>& args);
int RunExtract(const std::vector<std::string>& args);
int RunSnapshot(const std::vector<std::string>& args);
int RunPlay(const std::vector<std::string>& args);
int RunIndex(const std::vector<std::string>& args);

extern const char* const kProbeHelp;
extern const char* const kMuxHelp;
extern const char* const kSampleHelp;
extern const char* const kConvertHelp;
extern const char* const kExtractHelp;
extern const char* const kSnapshotHelp;
extern const char* const kPlayHelp;
extern const char* const kIndexHelp;

// Prints "wztool NAME: message" and the subcommand's usage hint to stderr; returns kExitUsage.
int UsageError(const char* name, const std::string& message);
// Prints "wztool NAME: message" to stderr; returns kExitFailure.
int Failure(const char* name, const std::string& message);

}  // namespace wz::tool
