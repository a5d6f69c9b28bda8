#include <gtest/gtest.h>

#include "PstReadHelper.h"
