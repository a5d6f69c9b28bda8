#pragma once
// GObjects of GMime and libgsf held by unique_ptr and released with g_object_unref.
#include <glib-object.h>
#include <memory>

namespace msgfile {

struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace msgfile
