// Parser: the stream parser (WZSP_*) for bytes the caller pushes.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "handles.h"
#include "record.h"

namespace wzpy {

class LiveParser {
  public:
    LiveParser();
    LiveParser(const LiveParser&) = delete;
    LiveParser& operator=(const LiveParser&) = delete;

    // The records the chunk completed, in stream order.
    pybind11::list Feed(const pybind11::buffer& chunk);
    void Reset(bool forget_format);
    // The container of the first valid record, or None before one.
    pybind11::object Format() const;
    void Close();

  private:
    void Check() const;

    ParserHandle handle_;
    std::optional<Container> format_;
    bool busy_ = false;  // guarded by the GIL
};

}  // namespace wzpy
