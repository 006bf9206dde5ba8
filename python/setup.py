"""Builds quillmarsh._quillmarsh from the library's own sources.

The extension compiles the decoder, the encoder and the C interface from the
source tree this folder sits in, so nothing needs to be installed first:

    /usr/bin/python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation ./python
"""

import os
import re
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def source(*parts):
    return os.path.relpath(os.path.join(root, *parts), here)


def version():
    """The version, written once in the decoder's public header."""
    with open(os.path.join(root, "decoder", "include", "quillmarsh", "decoder.h")) as f:
        return re.search(r'#define QUILLMARSH_VERSION_STRING "([^"]+)"', f.read()).group(1)


class build_quillmarsh(build_ext):
    """Writes quillmarsh_version.h, which the C interface's header includes,
    from the template the CMake build fills in, and keeps the extension's own
    symbols to itself."""

    def run(self):
        generated = os.path.join(self.build_temp, "include")
        os.makedirs(generated, exist_ok=True)
        full = version()
        major, minor, patch = full.split(".")
        values = {"PROJECT_VERSION": full, "PROJECT_VERSION_MAJOR": major,
                  "PROJECT_VERSION_MINOR": minor, "PROJECT_VERSION_PATCH": patch}
        with open(os.path.join(root, "capi", "quillmarsh_version.h.in")) as f:
            # A name the template gains and this does not know fails here.
            header = re.sub(r"@(\w+)@", lambda m: values[m.group(1)], f.read())
        with open(os.path.join(generated, "quillmarsh_version.h"), "w") as f:
            f.write(header)
        for ext in self.extensions:
            ext.include_dirs.append(generated)
        super().run()


compile_args = ["-std=c++20", "-O2", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
link_args = []
if sys.platform.startswith("linux"):
    # The module exports its init function alone, not the library it holds.
    link_args.append("-Wl,--version-script=" + os.path.join(here, "src", "exports.map"))
if os.environ.get("QUILLMARSH_PORTABLE"):
    compile_args.append("-DQUILLMARSH_PORTABLE")

extension = Extension(
    "quillmarsh._quillmarsh",
    # Every source file of the three libraries the C interface is made of.
    sources=[os.path.join("src", "_quillmarsh.cpp")] + sorted(
        source(part, name) for part in ("decoder", "encoder", "capi")
        for name in os.listdir(os.path.join(root, part)) if name.endswith(".cpp")),
    include_dirs=[source("decoder", "include"), source("decoder", "access"),
                  source("decoder", "model"), source("encoder", "include"),
                  source("capi", "include")],
    language="c++",
    extra_compile_args=compile_args,
    extra_link_args=link_args,
)

setup(version=version(), ext_modules=[extension], cmdclass={"build_ext": build_quillmarsh})
