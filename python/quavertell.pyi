"""Read and build the agent's sound archives, and run the agent's real object image (and objects of
your own) in-process on the virtual clock."""
import os
from typing import Any, Callable, Iterator, Mapping, Optional, Sequence, Tuple, Union

PathLike = Union[str, "os.PathLike[str]"]

__version__: str
AGENT_IMAGE: str
DEMO_ARCHIVE: str
AGENT_ID_SOUND: int
STATUS_COMPLETED: int
STATUS_BUSY: int
STATUS_INVALID_COMMAND: int
STATUS_INVALID_WAV: int

class Entry:
    """One entry of a sound archive, with what a play command for it gets."""
    @property
    def index(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def name_bytes(self) -> bytes: ...
    @property
    def type(self) -> str: ...
    @property
    def size(self) -> Optional[int]: ...
    @property
    def data(self) -> Optional[bytes]: ...
    @property
    def samples(self) -> Any: ...
    @property
    def status(self) -> int: ...
    @property
    def status_name(self) -> str: ...
    @property
    def reason(self) -> Optional[str]: ...
    @property
    def format(self) -> Optional[str]: ...
    @property
    def duration(self) -> Optional[float]: ...

class Archive:
    """A sound archive, read from a path or from bytes, through the agent's own reader."""
    def __init__(self, source: Union[PathLike, bytes, bytearray, memoryview]) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> Entry: ...
    def __iter__(self) -> Iterator[Entry]: ...
    @property
    def entries(self) -> list[Entry]: ...
    @property
    def declared(self) -> int: ...
    @property
    def missing(self) -> Optional[str]: ...
    def find(self, name: str) -> Entry: ...
    def bytes(self) -> bytes: ...

def pack(
    path: PathLike,
    sounds: Sequence[Union[PathLike, Tuple[Union[str, bytes], Union[bytes, bytearray, memoryview]]]],
    convert: bool = False,
    quality: str = "medium",
    format: str = "16k16",
    force: bool = False,
) -> list[str]:
    """Builds the archive at `path` from `sounds`, as `oda pack` does; returns the conversions made.
    Without force, a file at `path` that is not an archive is kept (FileExistsError)."""

class Command:
    """A play command as the host controller sent it."""
    number: int
    agent_id: int
    sound_index: int
    tag: int

class Result:
    """A result matched to the command it answers, or a command that can no longer get one."""
    time_ms: float
    command: Optional[Command]
    answered: bool
    agent_id: int
    sound_index: int
    status: Optional[int]
    status_name: Optional[str]
    why: Optional[str]

class Piece:
    """A piece the speaker played."""
    time_ms: float
    buffer: int
    command: int
    handoff_word: int
    sampling_rate: int
    bits: int
    bytes: bytes

class Session:
    """A run of the agent's object image, and of objects of your own, in-process on the virtual clock."""
    def __init__(
        self,
        archive: Union[PathLike, None, bool] = None,
        image: Optional[PathLike] = None,
        images: Sequence[PathLike] = (),
        table: Optional[PathLike] = None,
        design_data: Mapping[str, PathLike] = {},
        fail: Sequence[str] = (),
        volume_switch: int = 0,
        speaker_hold: int = 0,
        controller: bool = True,
    ) -> None: ...
    def send(self, index: int, agent_id: int = 2, tag: int = 0) -> None: ...
    def run(self, until: Optional[Callable[["Session"], bool]] = None, for_ms: Optional[float] = None) -> bool: ...
    def stop(self) -> None: ...
    def start(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Session": ...
    def __exit__(self, *args: object) -> None: ...
    @property
    def time_ms(self) -> float: ...
    @property
    def results(self) -> list[Result]: ...
    @property
    def commands(self) -> list[Command]: ...
    @property
    def pieces(self) -> list[Piece]: ...
    @property
    def recording(self) -> Any: ...
    @property
    def log(self) -> list[str]: ...
    @property
    def report(self) -> list[dict[str, Any]]: ...
