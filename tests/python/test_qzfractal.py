"""The Python package against qzrender: the same floats, the same messages."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy
import OpenImageIO as oiio
import pytest

import qzfractal

QZRENDER = os.environ["QZRENDER"]
EXAMPLES = os.environ["QZ_EXAMPLES_DIR"]
TEST_SCENES = os.environ["QZ_TEST_SCENES_DIR"]
TEST_SHADERS = os.environ["QZ_TEST_SHADERS_DIR"]
RAMP = os.path.join(EXAMPLES, "full_view_ramp.mi")
SMOOTH = os.path.join(EXAMPLES, "smooth_closeup.mi")


def qzrender(*arguments, check=True):
    run = subprocess.run([QZRENDER, *map(str, arguments), "--quiet"], capture_output=True, text=True)
    if check:
        assert run.returncode == 0, run.stderr
    return run


def read_exr(path):
    image = oiio.ImageInput.open(str(path))
    assert image, oiio.geterror()
    pixels = image.read_image("float")
    image.close()
    return pixels.reshape(pixels.shape[0], pixels.shape[1], -1)


def read_pfm(path):
    with open(path, "rb") as f:
        kind = f.readline().strip()
        width, height = map(int, f.readline().split())
        scale = float(f.readline())
        channels = 3 if kind == b"PF" else 1
        data = numpy.frombuffer(f.read(), dtype="<f4" if scale < 0 else ">f4")
    return data.reshape(height, width, channels)[::-1]


def same_bits(a, b):
    return a.shape == b.shape and numpy.array_equal(a.view(numpy.uint32), b.view(numpy.uint32))


@pytest.fixture
def scene():
    return qzfractal.Scene(RAMP)


# What render() takes, and the qzrender options that ask for the same.
RENDERS = [
    ("uniform", dict(width=64, height=48), []),
    ("uniform 3x3", dict(width=40, height=30, samples=3), ["--samples", 3]),
    ("adaptive", dict(width=48, height=36, samples=(1, 4), contrast=0.05),
     ["--samples", 1, 4, "--contrast", 0.05, 0.05, 0.05, 0.05]),
    ("region", dict(width=64, height=48, region=(10, 5, 40, 30), samples=2),
     ["--samples", 2, "--region", 10, 5, 40, 30]),
    ("scalar root", dict(width=50, height=20, shader="fractal"), ["--shader", "fractal"]),
]


@pytest.mark.parametrize("name,arguments,options", RENDERS, ids=[r[0] for r in RENDERS])
def test_render_equals_qzrender_bit_for_bit(tmp_path, scene, name, arguments, options):
    image = scene.render(threads=2, **arguments)
    assert image.dtype == numpy.float32 and image.flags.c_contiguous
    size = ["--res", arguments["width"], arguments["height"]]
    qzrender(RAMP, "-o", tmp_path / "q.exr", *size, *options)
    assert same_bits(image, read_exr(tmp_path / "q.exr"))
    qzrender(RAMP, "-o", tmp_path / "q.pfm", *size, *options)
    assert same_bits(numpy.ascontiguousarray(image[:, :, :3]), numpy.ascontiguousarray(read_pfm(tmp_path / "q.pfm")))
    # write_image writes what qzrender writes: the same pixels at the same place.
    qzfractal.write_image(tmp_path / "p.exr", image)
    assert same_bits(read_exr(tmp_path / "p.exr"), read_exr(tmp_path / "q.exr"))
    spec_p = oiio.ImageInput.open(str(tmp_path / "p.exr")).spec()
    spec_q = oiio.ImageInput.open(str(tmp_path / "q.exr")).spec()
    assert (spec_p.x, spec_p.y, spec_p.full_width, spec_p.full_height) == (
        spec_q.x, spec_q.y, spec_q.full_width, spec_q.full_height)


def test_the_array_owns_the_renderers_buffer(tmp_path, scene):
    image = scene.render(16, 8)
    assert isinstance(image, qzfractal.Image) and image.shape == (8, 16, 4)
    assert not image.flags.owndata and image.base is not None
    assert image._repr_png_().startswith(b"\x89PNG")
    # A crop is no longer its render: written as an image of its own.
    qzfractal.write_image(tmp_path / "crop.pfm", image[2:6])
    assert same_bits(read_pfm(tmp_path / "crop.pfm"), numpy.ascontiguousarray(image[2:6, :, :3]))


def test_set_values_equal_param_renders(tmp_path, scene):
    scene.render(8, 6)  # the values below then reach a network already loaded
    changes = [("fractal.iterations", 50, "50"), ("fractal.left", -1.5, "-1.5"),
               ("ramp.color5", (0.25, 0.5, 1.0), "0.25 0.5 1.0"), ("ramp.limit1", "0.001", "0.001")]
    options = []
    for name, value, text in changes:
        scene.set(name, value)
        options += ["--param", f"{name}={text}"]
    scene["fractal.top"] = 1
    options += ["--param", "fractal.top=1"]
    qzrender(RAMP, "-o", tmp_path / "q.exr", "--res", 32, 24, *options)
    assert same_bits(scene.render(32, 24), read_exr(tmp_path / "q.exr"))
    assert scene["fractal.iterations"] == 50 and scene["ramp.color5"] == (0.25, 0.5, 1.0, 0.0)
    assert scene.instances["ramp"].parameters["value"].connection == qzfractal.Connection("fractal")


@pytest.mark.parametrize("name,text", [("fractal", "expected INSTANCE.PARAM"), ("fractal.", "expected INSTANCE.PARAM"),
                                       ("nobody.left", 'no shader instance "nobody"'),
                                       ("fractal.nothing", 'no parameter "nothing"')])
def test_unknown_names_are_value_errors(scene, name, text):
    for call in (scene.get, lambda n: scene.set(n, 1), lambda n: scene.connect(n, "fractal")):
        with pytest.raises(ValueError, match=text):
            call(name)


def test_parameters_read_as_plain_values(scene):
    fractal = scene.instances["fractal"]
    assert (fractal.shader, fractal.result) == ("qzFractalMandelbrot", "scalar")
    iterations = fractal.parameters["iterations"]
    assert (iterations.type, iterations.value) == ("integer", 1000)
    # The declaration's gui section, as the explorer reads it.
    assert iterations.hints["label"] == "Iterations"
    assert iterations.hints["range"] == (11, 9999)
    assert iterations.hints["hidden"] is False
    assert iterations.hints["attributes"]["range"] == ["11", "9999"]
    assert isinstance(fractal.parameters["left"].value, float)
    assert scene.instances["ramp"].parameters["color0"].type == "color"
    assert scene.root == "ramp"


def test_connect_and_scene_text_read_back_by_qzrender(tmp_path):
    scene = qzfractal.Scene(os.path.join(EXAMPLES, "full_view_ramp.mi"))
    scene.render(8, 6)
    scene.set("ramp.value", 0.5)
    assert scene["ramp.value"] == 0.5
    # Each change of connections between renders takes a network of its own.
    assert (scene.render(8, 6) == scene.render(8, 6)[0, 0]).all()
    scene.connect("ramp.value", "fractal")
    scene.set("fractal.iterations", 77)
    text_file = tmp_path / "written.mi"
    text_file.write_text(scene.text())
    qzrender(text_file, "-o", tmp_path / "q.exr", "--res", 24, 16)
    assert same_bits(scene.render(24, 16), read_exr(tmp_path / "q.exr"))


def test_struct_members_render_and_connect_as_in_qzrender(tmp_path):
    scene = qzfractal.Scene(SMOOTH)
    scene.set("fields.iterations", 300)
    budget = ["--param", "fields.iterations=300"]
    for shader in ("fields", "fields.smooth", "fields.distance", "fields.angle"):
        image = scene.render(32, 24, shader=shader, threads=2)
        assert image.shape == (24, 32, 1)
        qzrender(SMOOTH, "-o", tmp_path / "q.exr", "--res", 32, 24, "--shader", shader, *budget)
        assert same_bits(image, read_exr(tmp_path / "q.exr")), shader
    assert not same_bits(scene.render(32, 24, shader="fields.distance"), scene.render(32, 24, shader="fields"))
    # The ramp on another member, written out and read back by qzrender.
    scene.connect("ramp.value", "fields.distance")
    assert scene["ramp.value"] == qzfractal.Connection("fields.distance")
    text_file = tmp_path / "written.mi"
    text_file.write_text(scene.text())
    assert '"value" = "fields.distance"' in text_file.read_text()
    qzrender(text_file, "-o", tmp_path / "ramp.exr", "--res", 32, 24)
    assert same_bits(scene.render(32, 24), read_exr(tmp_path / "ramp.exr"))
    with pytest.raises(ValueError, match='has no member "nothing"'):
        scene.connect("ramp.value", "fields.nothing")
    with pytest.raises(ValueError, match='has no member "nothing"'):
        scene.render(8, 8, shader="fields.nothing")


# Values refused as --param refuses them: the exception, and qzrender's
# message after its place.
REFUSED_VALUES = [
    ("fractal.iterations", 2.5, TypeError, "fractal.iterations=2.5"),
    ("fractal.iterations", "ten", ValueError, "fractal.iterations=ten"),
    ("fractal.iterations", 2**40, ValueError, f"fractal.iterations={2**40}"),
    ("fractal.left", 1e60, ValueError, "fractal.left=1e+60"),
    ("ramp.color1", "1 2", ValueError, "ramp.color1=1 2"),
    ("fractal.nothing", 1, ValueError, "fractal.nothing=1"),
    ("nobody.left", 1, ValueError, "nobody.left=1"),
]


@pytest.mark.parametrize("name,value,error,option", REFUSED_VALUES)
def test_refused_values_give_qzrenders_message_and_leave_the_scene(tmp_path, scene, name, value, error, option):
    before = scene.text()
    with pytest.raises(error) as raised:
        scene.set(name, value)
    message = qzrender(RAMP, "-o", tmp_path / "x.exr", "--param", option, check=False).stderr.strip()
    assert message.split(": error: ", 1)[1] in str(raised.value)
    assert scene.text() == before


WRONG_PYTHON_TYPES = [
    ("fractal.left", None), ("fractal.left", (1, 2, 3)), ("fractal.iterations", [1]),
    ("ramp.color1", 1.0), ("ramp.color1", (1, 2)), ("ramp.color1", (1, "a", 2)), ("fractal.iterations", True),
]


@pytest.mark.parametrize("name,value", WRONG_PYTHON_TYPES)
def test_wrong_python_types_are_type_errors(scene, name, value):
    before = scene.text()
    with pytest.raises(TypeError, match="takes"):
        scene.set(name, value)
    assert scene.text() == before


def test_refused_connections_leave_the_scene():
    scene = qzfractal.Scene(RAMP)
    before = scene.text()
    with pytest.raises(ValueError, match='no shader instance "nobody"'):
        scene.connect("ramp.value", "nobody")
    with pytest.raises(ValueError, match='shader instance "ramp" gives a color, but parameter "limit1" is a scalar'):
        scene.connect("ramp.limit1", "ramp")
    with pytest.raises(ValueError, match='connecting it to "fractal" makes a cycle'):
        scene.connect("fractal.left", "fractal")
    assert scene.text() == before


def test_texture_spaces_beyond_those_served_are_refused_as_param_refuses_them(tmp_path, scene):
    before = scene.text()
    with pytest.raises(ValueError) as raised:
        scene.set("fractal.texSpace", 64)
    message = qzrender(RAMP, "-o", tmp_path / "x.exr", "--param", "fractal.texSpace=64", check=False).stderr.strip()
    assert "texture space 64 is not served" in message
    assert message.split(": error: ", 1)[1] in str(raised.value)
    assert scene.text() == before
    scene.set("fractal.texSpace", 63)
    assert scene["fractal.texSpace"] == 63


def test_numpy_scalars_are_numbers(tmp_path):
    plain, given = qzfractal.Scene(RAMP), qzfractal.Scene(RAMP)
    plain.set("fractal.iterations", 2000)
    plain.set("fractal.left", 0.5)
    plain["ramp.color1"] = (0.25, 0.5, 1, 0)
    given.set("fractal.iterations", numpy.int64(2000))
    given["fractal.left"] = numpy.float32(0.5)
    given["ramp.color1"] = numpy.array([0.25, 0.5, 1, 0], dtype=numpy.float32)
    assert given.text() == plain.text()
    assert given["fractal.iterations"] == 2000 and given["fractal.left"] == 0.5
    image = given.render(numpy.int64(24), numpy.int32(16), samples=(numpy.uint8(1), numpy.int16(2)),
                         contrast=numpy.float32(0.5), region=tuple(numpy.array([0, 0, 23, 7])),
                         threads=numpy.int64(2))
    assert same_bits(image, plain.render(24, 16, samples=(1, 2), contrast=0.5, region=(0, 0, 23, 7), threads=2))
    # A NumPy float is no integer, nor a NumPy bool a number.
    with pytest.raises(TypeError, match="takes an integer"):
        given.set("fractal.iterations", numpy.float64(2.5))
    with pytest.raises(TypeError):
        given.set("fractal.iterations", numpy.bool_(True))
    with pytest.raises(TypeError):
        given.render(numpy.float32(8), 8)


# The interpreter exits while a daemon thread is inside render(): the render
# is cancelled and the process ends as Python's own do, without an abort.
EXIT_DURING_RENDER = """
import os, sys, threading, time
import qzfractal
scene = qzfractal.Scene(os.path.join(sys.argv[1], "boundary_closeup.mi"))
scene.set("fractal.iterations", 9999)
started = threading.Event()
def render():
    started.set()
    scene.render(2048, 2048, samples=2, threads=2)
threading.Thread(target=render, daemon=True).start()
started.wait()
time.sleep(0.5)
print("leaving", flush=True)
"""


def test_the_interpreter_exits_cleanly_while_a_thread_renders():
    run = subprocess.run([sys.executable, "-c", EXIT_DURING_RENDER, EXAMPLES], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "leaving\n"
    assert "terminate" not in run.stderr


SCENE_MISTAKES = [
    ("syntax", 'shader "a" "qzFractalMandelbrot" ( "left" )\n', 3),
    ("undeclared", 'shader "a" "nothing" ()\n', 3),
    ("missing link", 'link "nowhere.so"\n', 1),
    ("no instance", "", 0),
]


@pytest.mark.parametrize("kind,body,line", SCENE_MISTAKES, ids=[m[0] for m in SCENE_MISTAKES])
def test_scene_errors_carry_qzrenders_message_and_place(tmp_path, kind, body, line):
    path = tmp_path / "bad.mi"
    header = "" if kind == "missing link" else '$include "qzFractalMandelbrot.mi"\nlink "qzFractalMandelbrot.so"\n'
    path.write_text(header + body)
    with pytest.raises(qzfractal.SceneError) as raised:
        qzfractal.Scene(path)
    message = qzrender(path, "-o", tmp_path / "x.exr", check=False).stderr.strip()
    assert str(raised.value) == message
    assert raised.value.file == str(path)
    assert raised.value.line == (line or None)
    assert message.endswith(raised.value.text)


def test_search_paths_as_qzrender(tmp_path):
    scene_file = tmp_path / "uses_test_shaders.mi"
    scene_file.write_text('link "qztest_shaders.so"\n$include "qztest_shaders.mi"\nshader "uv" "qzTestUv" ()\n')
    with pytest.raises(qzfractal.SceneError):
        qzfractal.Scene(scene_file)
    given = qzfractal.Scene(scene_file, library_path=[TEST_SHADERS], include_path=[TEST_SCENES])
    os.environ["MI_LIBRARY_PATH"], os.environ["MI_RAY_INCPATH"] = TEST_SHADERS, TEST_SCENES
    try:
        from_environment = qzfractal.Scene(scene_file)
    finally:
        del os.environ["MI_LIBRARY_PATH"], os.environ["MI_RAY_INCPATH"]
    assert same_bits(given.render(8, 8), from_environment.render(8, 8))


def test_a_fatal_shader_report_gives_no_image():
    scene = qzfractal.Scene(os.path.join(TEST_SCENES, "fatal.mi"), library_path=[TEST_SHADERS],
                            include_path=[TEST_SHADERS])
    with pytest.raises(RuntimeError, match="fatal error"):
        scene.render(4, 4)


# Bad render arguments: refused before anything is allocated.
BAD_RENDERS = [
    (dict(width="64", height=48), TypeError, "width"),
    (dict(width=64.0, height=48), TypeError, "width"),
    (dict(width=-1, height=48), ValueError, "width: -1 is outside 1 to 65536"),
    (dict(width=2**70, height=48), ValueError, "outside 1 to 65536"),
    (dict(width=65536, height=65536), ValueError, "pixels are more than the 134217728"),
    (dict(width=8, height=8, samples=0), ValueError, "samples: 0 is outside 1 to 64"),
    (dict(width=8, height=8, samples=(4, 2)), ValueError, "M must be N or more"),
    (dict(width=8, height=8, samples="2"), TypeError, "samples"),
    (dict(width=8, height=8, contrast=-1), ValueError, "negative"),
    (dict(width=8, height=8, contrast=(1, 2)), TypeError, "contrast"),
    (dict(width=8, height=8, region=(0, 0, 8, 7)), ValueError, "lies outside the 8x8 frame"),
    (dict(width=8, height=8, region=(4, 0, 3, 7)), ValueError, "X0 <= X1"),
    (dict(width=8, height=8, threads=0), ValueError, "threads"),
    (dict(width=8, height=8, shader="nobody"), ValueError, 'no shader instance "nobody"'),
    (dict(width=8, height=8, progress=3), TypeError, "progress"),
]


@pytest.mark.parametrize("arguments,error,text", BAD_RENDERS)
def test_bad_render_arguments(scene, arguments, error, text):
    with pytest.raises(error, match=text):
        scene.render(**arguments)


BAD_IMAGES = [
    (numpy.zeros((4, 4, 3), numpy.float32), ValueError, "3 channels"),
    (numpy.zeros((4, 4, 4), numpy.float64), TypeError, "float32"),
    (numpy.zeros((8, 8, 4), numpy.float32)[::2], ValueError, "C-contiguous"),
    (numpy.zeros(4, numpy.float32), ValueError, "shape"),
    ([[0.0]], TypeError, "ndarray"),
]


@pytest.mark.parametrize("array,error,text", BAD_IMAGES)
def test_bad_images_are_refused(tmp_path, array, error, text):
    with pytest.raises(error, match=text):
        qzfractal.write_image(tmp_path / "x.exr", array)
    with pytest.raises(error, match=text):
        qzfractal.srgb8(array)
    assert not os.listdir(tmp_path)


def test_unknown_formats_and_unwritable_places_are_refused(tmp_path):
    pixels = numpy.zeros((2, 2), numpy.float32)
    with pytest.raises(ValueError):
        qzfractal.write_image(tmp_path / "x.jpg", pixels)
    with pytest.raises(RuntimeError):
        qzfractal.write_image(tmp_path / "no such folder" / "x.exr", pixels)
    assert not os.listdir(tmp_path)


def test_srgb8_and_png_equal_qzrenders_png(tmp_path, scene):
    image = scene.render(20, 10)
    qzrender(RAMP, "-o", tmp_path / "q.png", "--res", 20, 10)
    png = oiio.ImageInput.open(str(tmp_path / "q.png"))
    assert numpy.array_equal(qzfractal.srgb8(image), png.read_image("uint8"))
    qzfractal.write_image(tmp_path / "p.png", image)
    assert numpy.array_equal(oiio.ImageInput.open(str(tmp_path / "p.png")).read_image("uint8"),
                             qzfractal.srgb8(image))


@pytest.fixture
def slow_scene():
    """A frame that takes tens of seconds: the boundary at the shader's
    largest budget."""
    scene = qzfractal.Scene(os.path.join(EXAMPLES, "boundary_closeup.mi"))
    scene.set("fractal.iterations", 9999)
    return scene


def test_progress_is_called_and_its_exception_stops_the_render(scene, slow_scene):
    seen = []
    scene.render(32, 32, progress=seen.append)
    assert seen and seen[-1] == 1.0

    def fail(done):
        raise LookupError("stop here")

    start = time.monotonic()
    with pytest.raises(LookupError, match="stop here"):
        slow_scene.render(2048, 2048, samples=2, threads=2, progress=fail)
    assert time.monotonic() - start < 5


def test_ctrl_c_interrupts_within_a_second_and_the_next_render_works(slow_scene):
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        slow_scene.render(2048, 2048, samples=2, threads=2)
    assert time.monotonic() - start < 0.5 + 1.0
    timer.join()
    slow_scene.set("fractal.iterations", 100)
    assert slow_scene.render(8, 8).shape == (8, 8, 4)


def test_two_threads_render_as_one_after_the_other():
    closeup = qzfractal.Scene(os.path.join(EXAMPLES, "boundary_closeup.mi"))
    full = qzfractal.Scene(RAMP)
    serial = [closeup.render(96, 96, samples=2, threads=1), full.render(96, 72, samples=(1, 3), threads=1)]
    results = [None, None]

    def run(index, scene, arguments):
        results[index] = scene.render(**arguments)

    workers = [threading.Thread(target=run, args=(0, closeup, dict(width=96, height=96, samples=2, threads=1))),
               threading.Thread(target=run, args=(1, full, dict(width=96, height=72, samples=(1, 3), threads=1)))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert same_bits(results[0], serial[0]) and same_bits(results[1], serial[1])



def test_writing_over_a_file_leaves_ctrl_c_to_python(tmp_path, scene):
    # A handler of the writer's would end the interpreter at the signal.
    image = scene.render(16, 8)
    for name in ("p.exr", "p.png", "p.pfm"):
        qzfractal.write_image(tmp_path / name, image)
        qzfractal.write_image(tmp_path / name, image)  # over the file: through a hidden name and a rename
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)  # the interrupt arrives at the next bytecode
    assert sorted(os.listdir(tmp_path)) == ["p.exr", "p.pfm", "p.png"]


def test_two_threads_write_at_once_each_its_own_file(tmp_path, scene):
    images = [scene.render(64, 48), scene.render(48, 64, samples=2)]
    for index in range(2):
        qzfractal.write_image(tmp_path / f"{index}.pfm", images[1 - index])  # to be written over
    failures = []

    def write(index):
        try:
            for _ in range(20):
                qzfractal.write_image(tmp_path / f"{index}.pfm", images[index])
        except Exception as error:  # noqa: BLE001 - reported by the test
            failures.append(error)

    workers = [threading.Thread(target=write, args=(index,)) for index in range(2)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert failures == []
    assert sorted(os.listdir(tmp_path)) == ["0.pfm", "1.pfm"]
    for index in range(2):
        assert same_bits(numpy.ascontiguousarray(read_pfm(tmp_path / f"{index}.pfm")),
                         numpy.ascontiguousarray(images[index][:, :, :3]))


# A notebook sweeps palettes over one render's samples: recolour() gives
# the floats qzrender's recolouring writes, and output channels the floats
# of qzrender's --aov channels.
@pytest.mark.parametrize("samples", [["2"], ["1", "3"]], ids=["uniform", "adaptive"])
def test_recolour_and_output_channels_equal_qzrenders(tmp_path, scene, samples):
    qzrender(RAMP, "-o", tmp_path / "full.exr", "--res", 40, 30, "--samples", *samples,
             "--samples-file", tmp_path / "samples.exr", "--aov", "fractal")
    scene.set("ramp.color2", (0.0, 1.0, 0.0, 1.0))
    qzrender(RAMP, "-o", tmp_path / "q.exr", "--recolour", tmp_path / "samples.exr",
             "--param", "ramp.color2=0 1 0 1")
    recoloured = scene.recolour(tmp_path / "samples.exr", threads=2)
    assert same_bits(recoloured, read_exr(tmp_path / "q.exr"))
    image = qzfractal.Scene(RAMP).render(40, 30, samples=tuple(map(int, samples)) if len(samples) > 1
                                         else int(samples[0]), aovs=["fractal"])
    assert same_bits(numpy.ascontiguousarray(image.aovs["fractal"]), read_exr(tmp_path / "full.exr")[:, :, 4])
    scene.set("fractal.iterations", 17)
    with pytest.raises(ValueError, match='the source "fractal" is not the one the samples were rendered with'):
        scene.recolour(tmp_path / "samples.exr")
