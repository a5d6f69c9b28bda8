#pragma once
// Reads a compound file back for the item-file tests: every stream by its path ("a/b/c"), every
// storage as a path too, through libgsf's reader (an implementation apart from the writer's).
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace msgtest {

struct CompoundFile {
    bool ok = false;
    std::map<std::string, std::vector<uint8_t>> streams;
    std::set<std::string> storages;

    bool Has(const std::string& path) const { return streams.count(path) != 0; }
    const std::vector<uint8_t>& Stream(const std::string& path) const
    {
        static const std::vector<uint8_t> none;
        auto it = streams.find(path);
        return it == streams.end() ? none : it->second;
    }
};

inline void ReadChildren(GsfInfile* dir, const std::string& prefix, CompoundFile& out)
{
    const int n = gsf_infile_num_children(dir);
    for (int i = 0; i < n; ++i) {
        GsfInput* child = gsf_infile_child_by_index(dir, i);
        if (!child)
            continue;
        const std::string path = prefix + gsf_input_name(child);
        if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
            out.storages.insert(path);
            ReadChildren(GSF_INFILE(child), path + "/", out);
        } else {
            const auto size = static_cast<size_t>(gsf_input_size(child));
            const guint8* data = size ? gsf_input_read(child, size, nullptr) : nullptr;
            out.streams[path] = data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
        }
        g_object_unref(child);
    }
}

inline CompoundFile ReadCompoundFile(const std::string& path)
{
    CompoundFile out;
    gsf_init();
    GError* err = nullptr;
    GsfInput* input = gsf_input_stdio_new(path.c_str(), &err);
    if (!input) {
        g_clear_error(&err);
        return out;
    }
    GsfInfile* ole = gsf_infile_msole_new(input, &err);
    g_object_unref(input);
    if (!ole) {
        g_clear_error(&err);
        return out;
    }
    ReadChildren(ole, "", out);
    g_object_unref(ole);
    out.ok = true;
    return out;
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
        v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// The entries of a property stream after its header: tag -> the 8 bytes of its value.
inline std::map<uint32_t, std::vector<uint8_t>> PropertyEntries(const std::vector<uint8_t>& stream, size_t header)
{
    std::map<uint32_t, std::vector<uint8_t>> out;
    for (size_t at = header; at + 16 <= stream.size(); at += 16)
        out[Le32(stream, at)] = std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                                     stream.begin() + static_cast<std::ptrdiff_t>(at + 16));
    return out;
}

} // namespace msgtest
