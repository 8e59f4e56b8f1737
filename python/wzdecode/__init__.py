"""wzdecode: records, pictures and sound of time-stamped audio/video stream files.

Open a recording with :func:`open` (a path, a bytes-like object or a binary file object)
and read its records, its decoded pictures as numpy arrays, or its sound::

    import wzdecode

    with wzdecode.open("camera1.wz") as stream:
        print(stream.format, stream.video, stream.duration)
        for picture in stream.pictures(start=10.0, end=20.0, step=25):
            bgr = picture.to_ndarray("bgr24")   # (height, width, 3) uint8

``step`` counts pictures, not seconds. :meth:`Stream.sound` yields :class:`Sound` blocks
whose ``samples`` are numpy int16 arrays. For bytes you push yourself (live input) there
are :class:`Parser` and :class:`Player` (its first ``feed()`` starts it; ``end_of_input()``
and ``wait_delivered(timeout)`` end a stream). The library works with the GIL released,
so threads and process pools scale. Built for Debian's /usr/bin/python3 and python3-numpy.
"""

from __future__ import annotations

import atexit
import datetime as _datetime
import io as _io
import os as _os
import stat as _stat
import weakref as _weakref
from dataclasses import dataclass as _dataclass
from typing import Iterator, Optional, Union

from ._library_folder import FOLDER as _LIBRARY_FOLDER

# libwzdecode.so binds the two outside libraries from its own folder when it is loaded and
# ends the process when one is missing (the rule for the programs that load it). Here a
# missing one is an ImportError that names it.
_library_folder = _os.path.normpath(_os.path.join(_os.path.dirname(__file__), _LIBRARY_FOLDER))
_OUTSIDE_LIBRARIES = ("libdllh264.so", "libDllMonitor.so")


def _check_outside_libraries() -> None:
    # Where libwzdecode.so comes from elsewhere (LD_LIBRARY_PATH), its own folder is unknown
    # here, and the loader's rules apply.
    if not _os.path.isfile(_os.path.join(_library_folder, "libwzdecode.so")):
        return
    for name in _OUTSIDE_LIBRARIES:
        path = _os.path.join(_library_folder, name)
        if not _os.path.isfile(path):
            raise ImportError(f"wzdecode: {name} is missing: libwzdecode.so loads it from its "
                              f"own folder, {_library_folder}", name=name, path=path)


_check_outside_libraries()
try:
    from . import _wzdecode
except ImportError as _error:
    # pybind11 reports a failed import inside the module's set-up (numpy's) as "initialization
    # failed", with the real error as its cause.
    _cause = _error.__cause__ or _error.__context__
    _why = str(_error) if _cause is None else f"{_error}: {_cause}"
    if "libwzdecode" not in _why and "numpy" not in _why:
        raise
    raise ImportError(
        f"wzdecode: {_why} (the library's folder: {_library_folder}; the package is built for "
        "Debian's /usr/bin/python3 with python3-numpy, not for another python3 on PATH)"
    ) from _error
from ._wzdecode import FormatError, Parser, Picture, Record, Sound

__version__: str = _wzdecode.__version__
"""The project's version (as ``wztool --version``, the pkg-config file and the CMake package
give it)."""

__all__ = [
    "open", "Stream", "VideoInfo", "AudioInfo", "KeyFrame", "Record", "Picture", "Sound",
    "Parser", "Player", "FormatError",
]

_VIDEO_CODECS = {1: "mpeg4", 3: "encoding3", 4: "h264"}
_AUDIO_CODECS = {11: "silent", 12: "pcm16", 13: "adpcm", 14: "alaw", 22: "ulaw", 30: "pcm",
                 31: "pcm"}

TimeOrDate = Union[float, int, _datetime.datetime]


def _video_codec(code: int) -> str:
    return _VIDEO_CODECS.get(code, f"video{code}")


def _audio_codec(code: int) -> str:
    return _AUDIO_CODECS.get(code, f"audio{code}")


@_dataclass(frozen=True)
class VideoInfo:
    """The video of a stream, as its first key frame announces it."""
    codec: str            #: "h264", "mpeg4" or "encoding3" (no decoder)
    width: int            #: pixels
    height: int           #: pixels
    frame_rate: int       #: frames per second
    interlace_mode: int   #: 0 to 7


@_dataclass(frozen=True)
class AudioInfo:
    """The sound of a stream, as its first audio block announces it."""
    codec: str            #: "ulaw", "alaw", "pcm16", "adpcm", ...
    sample_rate: int      #: samples per second
    channels: int
    bits_per_sample: int  #: of the stream's samples (decoded sound is 16-bit)


@_dataclass(frozen=True)
class KeyFrame:
    """One entry of the key-frame index."""
    offset: int                  #: first byte of the frame in the stream
    time: float                  #: presentation time in seconds
    date: _datetime.datetime     #: wall-clock date (naive local time)
    width: int
    height: int
    codec: str
    frame_rate: int


# Times go to the library as 64-bit microseconds.
_MAX_SECONDS = (2**63 - 1) // 1_000_000
_MAX_STEP = 2**32 - 1


def _micros(value: TimeOrDate, what: str) -> tuple[int, bool]:
    """(microseconds, is_date) of a time in seconds or a datetime."""
    if isinstance(value, _datetime.datetime):
        whole = value.replace(microsecond=0)
        return int(whole.timestamp()) * 1_000_000 + value.microsecond, True
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be seconds (a number) or a datetime, not "
                        f"{type(value).__name__}")
    # NaN, infinities and times past the library's range included.
    if not 0 <= value <= _MAX_SECONDS:
        raise ValueError(f"{what} must be a time from 0 to {_MAX_SECONDS} seconds")
    return int(round(value * 1_000_000)), False


def _open_state(source):
    if isinstance(source, (str, _os.PathLike)):
        return _wzdecode._Stream.from_path(_os.fspath(source))
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _wzdecode._Stream.from_buffer(source)
    if isinstance(source, _io.TextIOBase):
        raise TypeError("source: the file object must be opened in binary mode ('rb')")
    if hasattr(source, "read"):
        # A file object on a regular file is read through its descriptor, from its current
        # position on; any other (BytesIO, sockets, pipes) is read whole.
        try:
            fd, base = source.fileno(), source.tell()
            regular = _stat.S_ISREG(_os.fstat(fd).st_mode)
        except (AttributeError, OSError, ValueError, _io.UnsupportedOperation):
            regular = False
        if regular:
            name = str(getattr(source, "name", f"<file descriptor {fd}>"))
            return _wzdecode._Stream.from_descriptor(fd, base, name)
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("source: the file object must be opened in binary mode ('rb')")
        return _wzdecode._Stream.from_buffer(data)
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError("source must be a path, a bytes-like object or a binary file object, "
                        f"not {type(source).__name__}") from None
    return _wzdecode._Stream.from_buffer(view)


class Stream:
    """An opened recording. Made by :func:`open`; a context manager.

    The stream was read once when it was opened: its format, parameters, record counts and
    key-frame index are known at once. :meth:`records`, :meth:`pictures`,
    :meth:`picture_at` and :meth:`sound` read it again, each on its own; several may run at
    the same time, also from several threads.
    """

    def __init__(self, state) -> None:
        self._state = state
        v, a = state.video, state.audio
        self.format: str = state.format
        """Container format: "std", "avs" or "new"."""
        self.video: Optional[VideoInfo] = None if v is None else VideoInfo(
            _video_codec(v["encoding"]), v["width"], v["height"], v["frame_rate"],
            v["interlace_mode"])
        """The video parameters of the first key frame, or None without video."""
        self.audio: Optional[AudioInfo] = None if a is None else AudioInfo(
            _audio_codec(a["encoding"]), a["sample_rate"], a["channels"], a["bits_per_sample"])
        """The sound parameters of the first audio block, or None without sound."""
        self.counts: dict = dict(state.counts)
        """Record counts: records, damaged, video, key, audio, data; payload_bytes; bytes."""
        self.key_frames: list[KeyFrame] = [
            KeyFrame(k["offset"], k["time"], k["date"], k["width"], k["height"],
                     _video_codec(k["encoding"]), k["frame_rate"]) for k in state.key_frames]
        """The key-frame index, in stream order."""
        self.start_date: Optional[_datetime.datetime] = _date(state.first_date_us)
        """Wall-clock date of the first picture (naive local time), or None."""
        self.end_date: Optional[_datetime.datetime] = _date(state.last_date_us)
        """Wall-clock date of the last picture, or None."""
        self.duration: Optional[float] = None if state.duration_us is None else \
            state.duration_us / 1e6
        """Seconds from the first picture to the end of the last, or None without pictures."""

    # -- context manager ------------------------------------------------------------------
    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Forgets the stream; iterators already made go on to their end."""
        self._state = None

    @property
    def closed(self) -> bool:
        return self._state is None

    def _live(self):
        if self._state is None:
            raise ValueError("I/O operation on a closed stream")
        return self._state

    def __repr__(self) -> str:
        state = "closed" if self._state is None else f"{self.format}, {self.video}, " \
            f"{self.duration} s"
        return f"<wzdecode.Stream {state}>"

    # -- reading ----------------------------------------------------------------------------
    def records(self) -> Iterator[Record]:
        """records() -> iterator of Record

        Every record of the stream parser, in stream order, damaged frames included (with
        ``valid`` False). Video records carry their presentation ``time`` on the stream's
        timeline.
        """
        return self._live().records()

    def pictures(self, start: Optional[TimeOrDate] = None, end: Optional[TimeOrDate] = None,
                 step: int = 1) -> Iterator[Picture]:
        """pictures(start=None, end=None, step=1) -> iterator of Picture

        Decodes the stream and yields its pictures in display order.

        :param start: first time to yield, in seconds from the first picture, or a datetime
            (then ``end`` is a datetime too). Decoding starts at the key frame at or before
            it, found through the index; pictures before ``start`` are decoded but not
            yielded.
        :param end: yield pictures before this time (or date) only.
        :param int step: yield every step-th picture of those in range: it counts pictures,
            not seconds (``step=25`` in a 25 fps stream is one picture a second).
        :raises ValueError: for a time out of range (negative, NaN, infinite, too large) or a
            step below 1.
        :raises TypeError: for a start, end or step of another type.
        """
        if isinstance(step, bool) or not isinstance(step, int):
            raise TypeError(f"step must be an integer, not {type(step).__name__}")
        if not 1 <= step <= _MAX_STEP:
            raise ValueError(f"step must be 1 to {_MAX_STEP} (pictures)")
        start_us = end_us = None
        by_date = None
        if start is not None:
            start_us, by_date = _micros(start, "start")
        if end is not None:
            end_us, end_by_date = _micros(end, "end")
            if by_date is not None and end_by_date != by_date:
                raise ValueError("start and end must both be times or both be dates")
            by_date = end_by_date
        return self._live().pictures(start_us, end_us, step, bool(by_date))

    def picture_at(self, at: TimeOrDate) -> Picture:
        """picture_at(at) -> Picture

        The picture shown at ``at`` (seconds from the first picture, or a datetime): the
        latest picture at or before it, as a full decode from the start shows it. Only the
        key frame's group around it is decoded.

        :raises ValueError: for a negative time, a time at or past the stream's duration, a
            date before the first picture, a stream without pictures, or when no picture
            there can be decoded (damaged key frames).
        """
        at_us, by_date = _micros(at, "at")
        state = self._live()
        if state.duration_us is None:
            raise ValueError("picture_at: the stream has no pictures")
        if not by_date and at_us >= state.duration_us:
            # The span ends one frame period after the last picture: name that picture.
            rate = state.key_frames[-1]["frame_rate"] or 25
            last = (state.duration_us - 1_000_000 // rate) / 1e6
            raise ValueError(f"picture_at: {at} s is past the stream's end (its last picture "
                             f"is at {last} s, its span {state.duration_us / 1e6} s)")
        if by_date and at_us < state.first_date_us:
            raise ValueError("picture_at: the date lies before the stream's first picture")
        return state.picture_at(at_us, by_date)

    def sound(self, start: Optional[float] = None,
              end: Optional[float] = None) -> Iterator[Sound]:
        """sound(start=None, end=None) -> iterator of Sound

        Decodes the stream's sound and yields its blocks in stream order, each a numpy int16
        array (``samples``) with its ``time`` in seconds: the time of the last picture
        before it plus the sound since that picture.

        :param float start: first block time to yield (decoding starts at the key frame at
            or before it).
        :param float end: yield blocks before this time only.
        :raises ValueError: for a time out of range (negative, NaN, infinite, too large).
        :raises TypeError: for a start or end that is no number.

        ``numpy.concatenate([block.samples for block in stream.sound()])`` is the whole
        sound as one int16 array (``block.sample_rate`` samples per second).
        """
        start_us = None if start is None else _micros(start, "start")[0]
        end_us = None if end is None else _micros(end, "end")[0]
        if isinstance(start, _datetime.datetime) or isinstance(end, _datetime.datetime):
            raise TypeError("sound: start and end are seconds")
        return self._live().sound(start_us, end_us)


def _date(micros: Optional[int]) -> Optional[_datetime.datetime]:
    if micros is None:
        return None
    seconds, rest = divmod(micros, 1_000_000)
    return _datetime.datetime.fromtimestamp(seconds) + _datetime.timedelta(microseconds=rest)


def open(source) -> Stream:  # noqa: A001 - the package's entry point, as in PyAV
    """open(source) -> Stream

    Opens a recording in one of the three container formats and reads it once: its format,
    video and audio parameters, record counts and key-frame index.

    :param source: a path (str or os.PathLike), a bytes-like object (copied), or a binary
        file object, read from its current position (a file on disk through its
        descriptor, any other read whole).
    :rtype: Stream
    :raises FormatError: when the input holds no recognisable stream.
    :raises OSError: when the file cannot be opened or read.
    :raises TypeError: for a source of another type.
    """
    return Stream(_open_state(source))


_players: "_weakref.WeakSet[Player]" = _weakref.WeakSet()


class Player(_wzdecode.Player):
    __doc__ = _wzdecode.Player.__doc__

    def __init__(self, callback, picture_buffers: int = 8, live: bool = False,
                 direct: bool = False, audio: bool = True) -> None:
        super().__init__(callback, picture_buffers, live, direct, audio)
        _players.add(self)


@atexit.register
def _close_players() -> None:
    # The library's threads must not call into an interpreter that is shutting down.
    for player in list(_players):
        player.close()
