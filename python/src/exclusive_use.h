// One caller at a time for objects whose calls run without the GIL: a second thread calling
// in meanwhile gets ValueError instead of racing the first. The flag is read and written
// with the GIL held: make the guard before releasing the GIL and let it end after.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace wzpy {

class ExclusiveUse {
  public:
    ExclusiveUse(bool& busy, const char* what) : busy_(busy) {
        if (busy_)
            throw pybind11::value_error(std::string(what) +
                                        " is already running in another thread");
        busy_ = true;
    }
    ~ExclusiveUse() { busy_ = false; }
    ExclusiveUse(const ExclusiveUse&) = delete;
    ExclusiveUse& operator=(const ExclusiveUse&) = delete;

  private:
    bool& busy_;
};

}  // namespace wzpy
