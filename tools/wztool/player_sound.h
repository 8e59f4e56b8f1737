// The player's audio device (SDL2): opened with the first sound block's format and fed from
// the delivery's sound queue on SDL's audio thread.
#pragma once

#include <cstdint>
#include <string>

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "player_delivery.h"

namespace wz::tool {

class SoundDevice {
  public:
    explicit SoundDevice(Delivery& delivery) : delivery_(delivery) {}
    // Closes the device; before SDL ends (the window's destructor).
    ~SoundDevice();
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    // SDL's audio, after the window's set-up. false with a note when there is none.
    bool Start(std::string* note);
    // Once the delivery has a sound format: opens the device with it and starts it. false
    // with a note when the device will not open (the player then goes on without sound).
    bool OpenForDelivery(std::string* note);
    void Pause();
    // The device is open and sound is waiting for it.
    bool HasSoundLeft();
    bool open() const { return device_ != 0; }

  private:
    static void SDLCALL Pull(void* user, Uint8* stream, int length);

    Delivery& delivery_;
    SDL_AudioDeviceID device_ = 0;
};

}  // namespace wz::tool
