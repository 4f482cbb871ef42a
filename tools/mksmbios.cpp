// zr-mksmbios DESCRIPTION-FILE OUTPUT [--format raw|dumpbin|memimage]
// Writes the SMBIOS table that a description file describes (see tools/smbios_builder.h).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/smbios_builder.h"

namespace {

// Returns exit status 2 for a wrong command line, so that main can return the call directly;
// status 1 is for files that cannot be read, parsed or written.
int Usage() {
    std::cerr << "usage: zr-mksmbios DESCRIPTION-FILE OUTPUT [--format raw|dumpbin|memimage]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string format = "raw";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--format") {
            if (i + 1 >= argc) return Usage();
            // Steps over the value as well, so that it is not taken for a positional argument.
            format = argv[++i];
        } else if (arg.rfind("--format=", 0) == 0) {
            // 9 is the length of --format=, so --format=raw gives raw.
            format = arg.substr(9);
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            positional.push_back(arg);
        }
    }
    // Checked after the loop, so when the format is given twice the last one counts.
    if (positional.size() != 2 || (format != "raw" && format != "dumpbin" && format != "memimage"))
        return Usage();

    std::ifstream in(positional[0], std::ios::binary);
    if (!in) {
        std::cerr << "zr-mksmbios: cannot read " << positional[0] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();

    zr::tools::SmbiosTableBuilder builder;
    std::string error;
    // Parsing ends before the output is opened, so a bad description leaves an existing output
    // file untouched.
    if (!zr::tools::ParseTableDescription(text.str(), &builder, &error)) {
        std::cerr << positional[0] << ": " << error << "\n";
        return 1;
    }
    const std::vector<std::uint8_t> bytes = format == "raw"       ? builder.Build()
                                            : format == "dumpbin" ? builder.BuildDumpBin()
                                                                  : builder.BuildPhysicalMemoryImage();
    std::ofstream out(positional[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so a failure there is seen by the check below.
    out.close();
    if (!out) {
        std::cerr << "zr-mksmbios: cannot write " << positional[1] << "\n";
        return 1;
    }
    return 0;
}
