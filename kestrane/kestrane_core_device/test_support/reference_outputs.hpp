#pragma once
// Recorded outputs that optimisations must keep: a 64-bit hash of every
// output that has to stay bit for bit the same, and sampled values of the
// outputs that may move within a tolerance. Running a test program with
// KESTRANE_RECORD_REFERENCE=<file> writes the table of its current outputs to
// that file instead of checking them (for the .inc files next to the tests;
// remove the file first).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace kestrane::test {

/// FNV-1a over the bits of the samples.
inline std::uint64_t hash_bits(std::span<const float> samples) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (float v : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

/// One recorded case: its name, the hash of its exact output and a few
/// sampled values.
struct ReferenceCase {
    const char* name;
    std::uint64_t hash;
    std::vector<float> values;
};

/// The samples whose index `keep` accepts.
template <typename Keep>
std::vector<float> sampled(std::span<const float> samples, Keep keep) {
    std::vector<float> v;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (keep(i)) {
            v.push_back(samples[i]);
        }
    }
    return v;
}

/// Checks outputs against a recorded table, or records them.
class ReferenceChecker {
  public:
    explicit ReferenceChecker(std::span<const ReferenceCase> table) : table_(table) {
        if (const char* path = std::getenv("KESTRANE_RECORD_REFERENCE")) {
            record_ = std::fopen(path, "ab");  // each test appends its cases
        }
    }
    ~ReferenceChecker() {
        if (record_ != nullptr) {
            std::fclose(record_);
        }
    }
    ReferenceChecker(const ReferenceChecker&) = delete;
    ReferenceChecker& operator=(const ReferenceChecker&) = delete;

    bool recording() const { return record_ != nullptr; }

    /// `exact`: the output must keep its bits; otherwise the values whose
    /// index `keep` accepts must stay within `tolerance`.
    template <typename Keep>
    void check(const std::string& name, std::span<const float> output, bool exact, float tolerance,
               Keep keep) {
        const std::uint64_t h = hash_bits(output);
        const std::vector<float> values = sampled(output, keep);
        if (record_ != nullptr) {
            std::fprintf(record_, "{\"%s\", 0x%016llxull, {", name.c_str(),
                         static_cast<unsigned long long>(h));
            if (!exact) {
                for (std::size_t i = 0; i < values.size(); ++i) {
                    std::fprintf(record_, "%s%af", i == 0 ? "" : ",",
                                 static_cast<double>(values[i]));
                }
            }
            std::fprintf(record_, "}},\n");
            return;
        }
        const ReferenceCase* found = nullptr;
        for (const ReferenceCase& c : table_) {
            if (name == c.name) {
                found = &c;
            }
        }
        ASSERT_NE(found, nullptr) << "no recorded output for " << name;
        if (exact) {
            EXPECT_EQ(h, found->hash) << name << ": output bits changed";
            return;
        }
        ASSERT_EQ(values.size(), found->values.size()) << name;
        float worst = 0.0f;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float d = std::fabs(values[i] - found->values[i]);
            worst = d > worst || d != d ? d : worst;
        }
        EXPECT_LE(worst, tolerance) << name << ": output moved by " << worst;
    }

  private:
    std::span<const ReferenceCase> table_;
    std::FILE* record_ = nullptr;
};

}  // namespace kestrane::test
