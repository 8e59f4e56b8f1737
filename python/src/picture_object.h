// The Python Picture: a decoded picture (planar 4:2:0) with its time, whose arrays share
// its memory or convert it.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "picture.h"

namespace wzpy {

struct PictureObject {
    std::unique_ptr<PictureData> data;
};

void RegisterPicture(pybind11::module_& m);

}  // namespace wzpy
