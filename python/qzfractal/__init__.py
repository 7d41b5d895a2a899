"""qzfractal: read a scene, set its parameters and render it into NumPy arrays.

Scenes are read, checked and rendered by qzrender's own libraries (its scene
reader, host runtime and renderer), so a rendered array holds exactly the
floats qzrender writes to an EXR file for the same scene and options, and
every mistake is reported with qzrender's message. Linux only.

    import qzfractal
    scene = qzfractal.Scene("/usr/share/qzfractal/examples/full_view_ramp.mi")
    scene["fractal.iterations"] = 2000
    image = scene.render(640, 480, samples=3)   # float32, shape (480, 640, 4)
    qzfractal.write_image("view.exr", image)
"""

from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy

from . import _qzfractal
from ._errors import SceneError

__all__ = [
    "Connection",
    "Image",
    "Instance",
    "Parameter",
    "Scene",
    "SceneError",
    "srgb8",
    "write_image",
    "MAX_RESOLUTION",
    "MAX_IMAGE_PIXELS",
]

#: Largest width or height a render may have, as qzrender's --res.
MAX_RESOLUTION: int = _qzfractal.max_resolution
#: Most pixels one render may compute at once, as qzrender.
MAX_IMAGE_PIXELS: int = _qzfractal.max_image_pixels


@dataclass(frozen=True)
class Connection:
    """A parameter that reads the result of another instance."""

    source: str


@dataclass(frozen=True)
class Parameter:
    """A parameter of an instance: its declared type (``"scalar"``,
    ``"integer"`` or ``"color"``), its value (float, int or a 4-tuple of
    floats; a Connection when connected), its declared default, and the
    declaration's control hints (a dict, empty when the declaration gives
    none)."""

    name: str
    type: str
    value: Any
    default: Any
    hints: Dict[str, Any] = field(default_factory=dict)

    @property
    def connection(self) -> Optional[Connection]:
        """The connection feeding this parameter, or None."""
        return self.value if isinstance(self.value, Connection) else None


@dataclass(frozen=True)
class Instance:
    """A shader instance: its name, the declared shader it instantiates, the
    shader's result type (``"struct"`` for a struct result, whose members
    render as ``"INSTANCE.MEMBER"``) and its parameters by name, in
    declaration order."""

    name: str
    shader: str
    result: str
    parameters: Dict[str, Parameter]


class Image(numpy.ndarray):
    """A rendered image: a float32 array of shape (height, width, channels)
    (1 channel for a scalar or integer result, 4 for RGBA), which shows
    itself in a notebook. ``info`` tells how it was rendered (frame, region,
    sampling, scene, shader, parameters), for write_image."""

    def __array_finalize__(self, obj):
        # A view of other pixels (a crop, a channel) is no longer the render.
        same = getattr(obj, "shape", None) == self.shape
        self.info = getattr(obj, "info", None) if same else None

    def _repr_png_(self):
        if self.dtype != numpy.float32 or self.ndim != 3 or self.shape[2] not in (1, 4):
            return None
        return _qzfractal.png_bytes(numpy.ascontiguousarray(self))


def _check_name(name) -> None:
    if not isinstance(name, str):
        raise TypeError(f"expected a parameter name INSTANCE.PARAM, got {type(name).__name__}")


class Scene:
    """A scene file read as qzrender reads it.

    Libraries are searched in ``library_path``, ``MI_LIBRARY_PATH``, the
    scene's folder and the installed plug-ins; ``$include`` files in
    ``include_path``, ``MI_RAY_INCPATH``, the scene's folder and the installed
    declarations. Any mistake raises SceneError with qzrender's message.
    The instance rendered by default is the scene's last, as in qzrender.
    """

    def __init__(self, path, library_path=(), include_path=()):
        if isinstance(library_path, str) or isinstance(include_path, str):
            raise TypeError("library_path and include_path are sequences of folders")
        self._scene = _qzfractal._Scene(str(path), [str(p) for p in library_path], [str(p) for p in include_path])

    @property
    def path(self) -> str:
        """The scene file's path, as given."""
        return self._scene.path

    @property
    def root(self) -> str:
        """The instance rendered when render() names none (the scene's last)."""
        return self._scene.root

    @property
    def instances(self) -> Dict[str, Instance]:
        """Every instance by name, in the scene's order, with its parameters."""
        out = {}
        for name, shader, result, parameters in self._scene.describe():
            params = {}
            for pname, ptype, value, default, source in parameters:
                params[pname] = Parameter(
                    pname,
                    ptype,
                    Connection(source) if source is not None else value,
                    default,
                    _control_hints(self, name, pname),
                )
            out[name] = Instance(name, shader, result, params)
        return out

    def parameter(self, name: str) -> Parameter:
        """The parameter ``INSTANCE.PARAM``; ValueError for unknown names."""
        _check_name(name)
        instance, _, pname = name.rpartition(".")
        if not instance or not pname:
            raise ValueError(f'"{name}": expected INSTANCE.PARAM')
        instances = self.instances
        if instance not in instances:
            raise ValueError(f'the scene has no shader instance "{instance}"')
        found = instances[instance]
        if pname not in found.parameters:
            raise ValueError(f'shader "{found.shader}" has no parameter "{pname}"')
        return found.parameters[pname]

    def get(self, name: str):
        """The value of ``INSTANCE.PARAM`` (a Connection when connected)."""
        return self.parameter(name).value

    def set(self, name: str, value) -> None:
        """Sets ``INSTANCE.PARAM`` as ``--param INSTANCE.PARAM=VALUE`` would:
        a float or int for a scalar, an int for an integer, 3 or 4 numbers for
        a colour (alpha 0 when left out), or a string of scene text. Raises
        ValueError for unknown names and refused values, TypeError for a
        value of the wrong type, with qzrender's messages; a refused value
        leaves the scene as it was."""
        _check_name(name)
        self._scene.set(name, value)

    def connect(self, name: str, source: str) -> None:
        """Connects ``INSTANCE.PARAM`` to the result of the instance
        ``source``. The network is checked as a render loads it (types,
        cycles, depth); a refused connection raises ValueError and leaves the
        scene as it was."""
        _check_name(name)
        if not isinstance(source, str):
            raise TypeError(f"expected an instance name, got {type(source).__name__}")
        self._scene.connect(name, source)

    def __getitem__(self, name: str):
        """``scene["INSTANCE.PARAM"]``: as get()."""
        return self.get(name)

    def __setitem__(self, name: str, value) -> None:
        """``scene["INSTANCE.PARAM"] = value``: as set(), or connect() for a Connection."""
        if isinstance(value, Connection):
            self.connect(name, value.source)
        else:
            self.set(name, value)

    def text(self, shader: Optional[str] = None) -> str:
        """The scene as scene text, as qzexplore writes it: qzrender reads it
        back to the same network, ``shader`` (default: the root) last."""
        return self._scene.text(shader)

    def render(
        self,
        width: int,
        height: int,
        samples: Union[int, Tuple[int, int]] = 1,
        contrast=None,
        shader: Optional[str] = None,
        region: Optional[Tuple[int, int, int, int]] = None,
        threads: Optional[int] = None,
        progress=None,
        aovs: Optional[List[str]] = None,
    ) -> Image:
        """Renders the frame ``width`` x ``height`` as qzrender does.

        ``samples``: N for N x N samples per pixel, or (N, M) for adaptive
        sampling from N x N to M x M where neighbours differ by more than
        ``contrast`` (one number or four, R G B A; default 0.1 each).
        ``shader``: the instance to render (default: the scene's last), or
        one member of its struct result, ``"fields.distance"``.
        ``region``: (X0, Y0, X1, Y1), inclusive, top-left origin: only these
        pixels. ``threads``: default every core; the image is the same for any
        count. ``progress``: called now and then with the fraction done.

        Returns an Image (float32, shape (rows, columns, channels)) holding
        exactly the floats qzrender writes to EXR; the array owns the
        renderer's buffer. The GIL is released while it renders; Ctrl-C
        stops it within a band of rows and raises KeyboardInterrupt, and an
        exception from ``progress`` stops it likewise. Sizes beyond
        qzrender's limits are refused before anything is allocated.

        ``aovs``: names of scalar outputs (instances) of the network, as
        ``qzrender --aov`` takes them; the Image's ``aovs`` is then a dict of
        float32 arrays (rows, columns), each pixel's average of that output
        over its samples, the floats qzrender writes to the EXR's channels.
        """
        names = list(aovs or [])
        if any(not isinstance(name, str) for name in names):
            raise TypeError("aovs: expected a list of instance names")
        array, info, channels = self._scene.render(
            width, height, samples, contrast, shader, region, threads, progress, names
        )
        image = array.view(Image)
        image.info = info
        image.aovs = dict(channels)
        return image

    def recolour(self, path, shader: Optional[str] = None, threads: Optional[int] = None) -> numpy.ndarray:
        """Recolours a samples file (``qzrender --samples-file``) with this
        scene's current values, as ``qzrender --recolour`` does: the network
        below the file's source run over its stored samples, the source never
        called. Returns float32 (rows, columns, channels), the floats
        qzrender's recolouring writes. Raises ValueError when the file is no
        samples file of this scene's source (its parameters, or anything
        upstream of it, changed) or is damaged."""
        return self._scene.recolour(str(path), shader, threads)


def srgb8(array) -> numpy.ndarray:
    """The 8-bit values qzrender writes to PNG for a float32 image of shape
    (height, width) or (height, width, 1 or 4): colour channels through the
    sRGB curve, alpha linear. Returns uint8 of shape (height, width, channels)."""
    return _qzfractal.srgb8(array)


def write_image(path, array) -> None:
    """Writes a float32 image through qzrender's image output, in the format
    of the extension (.exr, .tif, .tiff, .png, .pfm), with the same
    encodings and metadata, the file appearing whole or not at all.

    ``array``: shape (height, width) or (height, width, channels), 1 or 4
    channels, C-contiguous. An Image from render() is written as qzrender
    writes that render (a region within its full frame, the sampling and the
    scene in the metadata)."""
    info = getattr(array, "info", None)
    _qzfractal.write_image(str(path), array, info)


def _control_hints(scene: Scene, instance: str, parameter: str) -> Dict[str, Any]:
    # The declaration's control hints (its gui section) for one parameter:
    # empty until the scene model carries them; _qzfractal.controlHints is
    # the one place that reads them.
    return dict(scene._scene.control_hints(f"{instance}.{parameter}"))
