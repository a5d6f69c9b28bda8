#include "StorageCopy.h"

#include <array>
#include <vector>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

#include "GObjectPtr.h"

namespace msgfile {

namespace {

// Storages of an object nest this deep at most; a deeper one is refused as damaged.
constexpr int kMaxDepth = 32;

using ClassId = std::array<uint8_t, 16>;

ClassId ClassOf(GsfInfile* storage)
{
    ClassId id{};
    if (GSF_IS_INFILE_MSOLE(storage))
        gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(storage), id.data());
    return id;
}

bool IsStorage(GsfInput* child)
{
    return GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
}

// The streams and substorages of `from` into `into`, in the document's order.
bool CopyChildren(GsfInfile* from, CompoundWriter& file, CompoundWriter::Entry into, int depth, std::string& error)
{
    if (depth > kMaxDepth) {
        error = "the object's storages nest deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    const int count = gsf_infile_num_children(from);
    for (int i = 0; i < count; ++i) {
        const GPtr<GsfInput> child(gsf_infile_child_by_index(from, i));
        const char* name = child ? gsf_input_name(child.get()) : nullptr;
        if (!child || !name) {
            error = "an entry of the object's storage cannot be read";
            return false;
        }
        if (IsStorage(child.get())) {
            GsfInfile* storage = GSF_INFILE(child.get());
            const ClassId id = ClassOf(storage);
            if (!CopyChildren(storage, file, file.AddStorage(into, name, id), depth + 1, error))
                return false;
            continue;
        }
        const auto size = static_cast<size_t>(gsf_input_size(child.get()));
        std::vector<uint8_t> bytes(size);
        if (size > 0 && !gsf_input_read(child.get(), size, bytes.data())) {
            error = std::string("the stream ") + name + " of the object cannot be read";
            return false;
        }
        if (!file.AddStream(into, name, bytes)) {
            error = std::string("the stream ") + name + " of the object is too large for an item file";
            return false;
        }
    }
    return true;
}

} // namespace

bool CopyStorage(std::span<const uint8_t> document, CompoundWriter& file, CompoundWriter::Entry parent,
                 std::string_view name, std::string& error)
{
    gsf_init();
    const GPtr<GsfInput> input(gsf_input_memory_new(document.data(), static_cast<gsf_off_t>(document.size()), FALSE));
    GError* err = nullptr;
    const GPtr<GsfInfile> root(input ? gsf_infile_msole_new(input.get(), &err) : nullptr);
    if (!root) {
        error = std::string("the object's storage is not a compound file") + (err ? std::string(": ") + err->message : "");
        if (err)
            g_error_free(err);
        return false;
    }
    // Read whole first, so that a damaged document adds nothing to the file.
    CompoundWriter probe(ClassOf(root.get()));
    if (!CopyChildren(root.get(), probe, CompoundWriter::kRoot, 0, error))
        return false;
    return CopyChildren(root.get(), file, file.AddStorage(parent, name, ClassOf(root.get())), 0, error);
}

} // namespace msgfile
