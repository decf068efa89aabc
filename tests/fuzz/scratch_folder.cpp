// A scratch folder for the fuzz harnesses that hand files to the song compiler.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_harness.h"

namespace kestrune::fuzz {

ScratchFolder::ScratchFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "kestrune-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place within the string's own buffer and creates the folder.
    if (mkdtemp(name.data()) == nullptr) fail("cannot create a scratch folder");
    path = name;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a folder left behind is ignored.
    std::filesystem::remove_all(path, ignored);
}

std::string ScratchFolder::write(const std::string& name, const void* bytes, size_t size) const {
    const std::string file = path + "/" + name;
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // The stream's state covers both a failed open and a failed write.
    if (!out) fail("cannot write " + file);
    return file;
}

}  // namespace kestrune::fuzz
