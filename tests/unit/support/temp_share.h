#pragma once
// A network share for one test: "\\<server>\share" over a fresh folder, the
// folder removed when the object goes. Under Wine a share is a folder of the
// prefix's dosdevices\unc; elsewhere none is made and available() is false.

#include <filesystem>

namespace test_support {

class temp_share {
public:
    temp_share();
    ~temp_share();
    temp_share(const temp_share&) = delete;
    temp_share& operator=(const temp_share&) = delete;

    bool available() const { return !unc_.empty(); }
    // "\\<server>\share".
    const std::filesystem::path& unc() const { return unc_; }
    // The same folder by a drive path, to look at it from outside the share.
    const std::filesystem::path& local() const { return local_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return unc_ / rel; }

private:
    std::filesystem::path server_dir_;
    std::filesystem::path local_;
    std::filesystem::path unc_;
};

}  // namespace test_support
