#pragma once
// The side-by-side manifest that asks Windows for version 6 of the common controls, so that the
// program's controls get the themed look from the next start on.
#include <string>
#include <vector>

// The architecture the running build declares: a 64-bit program that claims x86 cannot bind the
// common controls at all.
#if defined(_WIN64)
inline constexpr const char* ManifestArchitecture = "amd64";
#else
inline constexpr const char* ManifestArchitecture = "x86";
#endif

// The manifest's lines, without line ends; `name` and `description` go in exactly as given.
std::vector<std::string> ManifestLines(const std::string& name, const std::string& description,
                                       const std::string& architecture = ManifestArchitecture);

// The file's bytes: the lines, each ended by CR LF, the last one included.
std::string ManifestText(const std::string& name, const std::string& description,
                         const std::string& architecture = ManifestArchitecture);

// Writes the manifest beside the running executable (its full path with ".manifest" appended),
// replacing any earlier one. Raises forms::Error naming the file when it cannot be written.
void WriteManifest(const std::string& name, const std::string& description);
