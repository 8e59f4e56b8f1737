// Copying a picture out of the library's callback.
#include "picture.h"

#include <cstring>
#include <new>

namespace wzpy {

std::unique_ptr<PictureData> CopyPicture(const uint8_t* i420, uint32_t width, uint32_t height) {
    auto picture = std::unique_ptr<PictureData>(new (std::nothrow) PictureData);
    if (!picture) return nullptr;
    picture->width = width;
    picture->height = height;
    // Zeroed slack behind the planes: for odd sizes libswscale reads a rounded-up chroma row
    // and line beyond the library's width / 2 x height / 2 planes.
    const size_t slack = size_t{width} + height + 64;
    picture->i420.reset(new (std::nothrow) uint8_t[picture->Bytes() + slack]);
    if (!picture->i420) return nullptr;
    std::memcpy(picture->i420.get(), i420, picture->Bytes());
    std::memset(picture->i420.get() + picture->Bytes(), 0, slack);
    return picture;
}

}  // namespace wzpy
