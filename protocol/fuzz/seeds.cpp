// Writes the fuzzer's seed corpus from a file of hex frames: one input a frame, and one of them all in
// a row, so the corpus starts from real answers without keeping a copy of them.
//   appa_fuzz_seeds FRAMES DIRECTORY
#include "appa/hex.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: appa_fuzz_seeds FRAMES DIRECTORY\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in) {
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        }
        const std::filesystem::path directory = argv[2];
        std::filesystem::create_directories(directory);
        std::vector<std::uint8_t> all;
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            const std::vector<std::uint8_t> frame = appa::parse_hex(line);
            if (!frame.empty()) {
                write(directory / ("frame-" + std::to_string(++count)), frame);
                all.insert(all.end(), frame.begin(), frame.end());
            }
        }
        write(directory / "all-frames", all);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "appa_fuzz_seeds: " << error.what() << "\n";
        return 1;
    }
}
