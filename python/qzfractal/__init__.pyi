from os import PathLike
from typing import Any, Callable, Dict, Iterable, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing

_Path = Union[str, PathLike[str]]
_Color = Tuple[float, float, float, float]
Value = Union[float, int, _Color]

MAX_RESOLUTION: int
MAX_IMAGE_PIXELS: int

class SceneError(Exception):
    message: str
    file: Optional[str]
    line: Optional[int]
    column: Optional[int]
    text: str
    def __init__(
        self,
        message: str,
        file: Optional[str] = ...,
        line: Optional[int] = ...,
        column: Optional[int] = ...,
        text: Optional[str] = ...,
    ) -> None: ...

class Connection:
    source: str
    def __init__(self, source: str) -> None: ...

class Parameter:
    name: str
    type: str
    value: Union[Value, Connection]
    default: Value
    hints: Dict[str, Any]
    @property
    def connection(self) -> Optional[Connection]: ...

class Instance:
    name: str
    shader: str
    result: str
    parameters: Dict[str, Parameter]

class Image(numpy.ndarray):
    info: Optional[Dict[str, Any]]
    aovs: Dict[str, numpy.typing.NDArray[numpy.float32]]
    def _repr_png_(self) -> Optional[bytes]: ...

class Scene:
    def __init__(
        self, path: _Path, library_path: Iterable[_Path] = ..., include_path: Iterable[_Path] = ...
    ) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def root(self) -> str: ...
    @property
    def instances(self) -> Dict[str, Instance]: ...
    def parameter(self, name: str) -> Parameter: ...
    def get(self, name: str) -> Union[Value, Connection]: ...
    def set(self, name: str, value: Union[float, int, Sequence[float], str]) -> None: ...
    def connect(self, name: str, source: str) -> None: ...
    def __getitem__(self, name: str) -> Union[Value, Connection]: ...
    def __setitem__(self, name: str, value: Union[float, int, Sequence[float], str, Connection]) -> None: ...
    def text(self, shader: Optional[str] = ...) -> str: ...
    def render(
        self,
        width: int,
        height: int,
        samples: Union[int, Tuple[int, int]] = ...,
        contrast: Union[None, float, Sequence[float]] = ...,
        shader: Optional[str] = ...,
        region: Optional[Tuple[int, int, int, int]] = ...,
        threads: Optional[int] = ...,
        progress: Optional[Callable[[float], object]] = ...,
        aovs: Optional[Sequence[str]] = ...,
    ) -> Image: ...
    def recolour(
        self, path: _Path, shader: Optional[str] = ..., threads: Optional[int] = ...
    ) -> numpy.typing.NDArray[numpy.float32]: ...

def srgb8(array: numpy.typing.NDArray[numpy.float32]) -> numpy.typing.NDArray[numpy.uint8]: ...
def write_image(path: _Path, array: numpy.typing.NDArray[numpy.float32]) -> None: ...
