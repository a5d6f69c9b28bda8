// Linked into an executable (through the output_default target) whose engines write: every engine it
// makes is given the output library's outputs, as the program's are.
#include "ItemOutputs.h"

namespace {

const bool g_itemOutputsByDefault = [] {
    ItemOutputs::UseForNewEngines();
    return true;
}();

} // namespace
