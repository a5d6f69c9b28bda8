// The compound-file writer of the item files lays a file out as libgsf's writer does, byte for byte:
// each case builds the same tree through both and compares the files whole.
#include <gtest/gtest.h>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <array>
#include <string>
#include <vector>

#include "CompoundWriter.h"

namespace {

constexpr std::array<uint8_t, 16> kTreeClassId{0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// One step of a tree: a storage (parent, name) or a stream (parent, name, bytes). A parent is 0 for
// the root, n for the n-th storage added.
struct TreeStep {
    size_t parent;
    std::string name;
    bool storage;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Filled(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

std::string WithOwnWriter(const std::vector<TreeStep>& steps)
{
    msgfile::CompoundWriter file(kTreeClassId);
    std::vector<msgfile::CompoundWriter::Entry> storages{msgfile::CompoundWriter::kRoot};
    for (const TreeStep& step : steps) {
        if (step.storage)
            storages.push_back(file.AddStorage(storages[step.parent], step.name));
        else
            EXPECT_TRUE(file.AddStream(storages[step.parent], step.name, step.bytes));
    }
    return file.Bytes();
}

std::string WithLibgsf(const std::vector<TreeStep>& steps)
{
    gsf_init();
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* root = gsf_outfile_msole_new(sink);
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root), kTreeClassId.data());
    std::vector<GsfOutfile*> storages{root};
    for (const TreeStep& step : steps) {
        GsfOutput* child = gsf_outfile_new_child(storages[step.parent], step.name.c_str(), step.storage);
        if (step.storage) {
            storages.push_back(GSF_OUTFILE(child));
            continue;
        }
        if (!step.bytes.empty())
            gsf_output_write(child, step.bytes.size(), step.bytes.data());
        gsf_output_close(child);
        g_object_unref(child);
    }
    for (size_t i = storages.size(); i-- > 1;) {
        gsf_output_close(GSF_OUTPUT(storages[i]));
        g_object_unref(storages[i]);
    }
    gsf_output_close(GSF_OUTPUT(root));
    const auto* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(gsf_output_size(sink)));
    g_object_unref(root);
    g_object_unref(sink);
    return bytes;
}

struct TreeCase {
    const char* what;
    std::vector<TreeStep> steps;
};

TEST(CompoundWriter, LaysFilesOutAsLibgsfDoes)
{
    const std::vector<TreeCase> cases{
        {"only the root", {}},
        {"one empty stream", {{0, "__properties_version1.0", false, {}}}},
        {"small streams, sorted by length, then by name in upper case",
         {{0, "__substg1.0_0037001F", false, Filled(76, 1)},
          {0, "__substg1.0_001A001F", false, Filled(16, 2)},
          {0, "b", false, Filled(1, 3)},
          {0, "A", false, Filled(64, 4)},
          {0, "__properties_version1.0", false, Filled(304, 5)},
          {0, "aa", false, Filled(65, 6)}}},
        {"streams at and around the mini stream's cutoff",
         {{0, "x4095", false, Filled(4095, 1)}, {0, "x4096", false, Filled(4096, 2)}, {0, "x4097", false, Filled(4097, 3)}}},
        {"storages in storages, with large and empty streams among them",
         {{0, "__recip_version1.0_#00000000", true, {}},
          {1, "__substg1.0_3001001F", false, Filled(40, 1)},
          {1, "__properties_version1.0", false, Filled(88, 2)},
          {0, "__attach_version1.0_#00000000", true, {}},
          {2, "__substg1.0_37010102", false, Filled(9000, 3)},
          {2, "__substg1.0_3701000D", true, {}},
          {3, "__properties_version1.0", false, Filled(24, 4)},
          {3, "__substg1.0_1000001F", false, Filled(5000, 5)},
          {3, "__substg1.0_0E1D001F", false, {}},
          {0, "__nameid_version1.0", true, {}},
          {4, "__substg1.0_00020102", false, {}},
          {0, "__substg1.0_1000001F", false, Filled(200, 6)}}},
        {"the longest names of an item file", {{0, "__substg1.0_8000101F-00000001", false, Filled(10, 1)},
                                               {0, "__attach_version1.0_#00000000", true, {}}}},
        {"an allocation table longer than the header lists (one list sector)",
         {{0, "big", false, Filled(8u << 20, 1)}, {0, "small", false, Filled(100, 2)}}},
        {"an allocation table that takes more than one list sector",
         {{0, "big", false, Filled(17u << 20, 1)}}},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string own = WithOwnWriter(c.steps);
        const std::string reference = WithLibgsf(c.steps);
        ASSERT_EQ(own.size(), reference.size());
        EXPECT_TRUE(own == reference);
    }
}

} // namespace
