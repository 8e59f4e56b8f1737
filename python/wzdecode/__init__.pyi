# Type hints of the package wzdecode.
import datetime
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Iterator, Optional, Union
import os

from ._wzdecode import FormatError as FormatError
from ._wzdecode import Parser as Parser
from ._wzdecode import Picture as Picture
from ._wzdecode import Record as Record
from ._wzdecode import Sound as Sound
from ._wzdecode import Player as _Player

__version__: str

TimeOrDate = Union[float, int, datetime.datetime]
Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, BinaryIO]

@dataclass(frozen=True)
class VideoInfo:
    codec: str
    width: int
    height: int
    frame_rate: int
    interlace_mode: int

@dataclass(frozen=True)
class AudioInfo:
    codec: str
    sample_rate: int
    channels: int
    bits_per_sample: int

@dataclass(frozen=True)
class KeyFrame:
    offset: int
    time: float
    date: datetime.datetime
    width: int
    height: int
    codec: str
    frame_rate: int

class Stream:
    format: str
    video: Optional[VideoInfo]
    audio: Optional[AudioInfo]
    counts: dict[str, int]
    key_frames: list[KeyFrame]
    start_date: Optional[datetime.datetime]
    end_date: Optional[datetime.datetime]
    duration: Optional[float]
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Stream": ...
    def __exit__(self, *exc: Any) -> None: ...
    def records(self) -> Iterator[Record]: ...
    def pictures(self, start: Optional[TimeOrDate] = None, end: Optional[TimeOrDate] = None,
                 step: int = 1) -> Iterator[Picture]: ...
    def picture_at(self, at: TimeOrDate) -> Picture: ...
    def sound(self, start: Optional[float] = None,
              end: Optional[float] = None) -> Iterator[Sound]: ...

def open(source: Source) -> Stream: ...

class Player(_Player):
    def __init__(self, callback: Callable[[Union[Picture, Sound, None]], Any],
                 picture_buffers: int = 8, live: bool = False, direct: bool = False,
                 audio: bool = True) -> None: ...
