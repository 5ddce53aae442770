"""The runtime packages that the tests and the demo serve: the browser host
stand-ins (cef.lib.pkg, ie.lib.pkg) and the plugin stand-ins (plugin.lib.pkg),
built from a build folder's bin/libs. Each package unpacks into the
launcher's folder, so its entries start with libs/."""
import shutil
import subprocess
import tempfile
import zipfile
from pathlib import Path

# package file -> entries (paths under the build's bin folder, kept as entry names)
PACKAGES = {
    "ie.lib.pkg": ["libs/ie/webhost_ie.dll"],
    "cef.lib.pkg": ["libs/cef/webhost_cef.dll"],
    "plugin.lib.pkg": ["libs/plugin/RiVeveRadudiRU.dll", "libs/plugin/dureveririziza.dll"],
}


def make_zip(target: Path, files: dict):
    """files: entry name -> bytes."""
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return target


def make_7z(target: Path, files: dict):
    """The same as a 7z archive (needs 7zz)."""
    with tempfile.TemporaryDirectory() as work:
        for name, data in files.items():
            p = Path(work) / name
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)
        target.unlink(missing_ok=True)
        subprocess.run(["7zz", "a", "-t7z", "-bd", "-bso0", "-bsp0", str(target.resolve()), *files.keys()], cwd=work,
                       check=True, timeout=120, stdin=subprocess.DEVNULL)
    return target


def package_files(bin_dir: Path, package: str) -> dict:
    return {entry: (bin_dir / entry).read_bytes() for entry in PACKAGES[package]}


def build(bin_dir: Path, out_dir: Path, seven_zip=("cef.lib.pkg",)):
    """Writes the three packages into out_dir and returns {name: path}. The ones
    named in seven_zip are 7z archives when 7zz is there, the others zip."""
    out_dir.mkdir(parents=True, exist_ok=True)
    have_7z = shutil.which("7zz") is not None
    made = {}
    for name in PACKAGES:
        files = package_files(bin_dir, name)
        maker = make_7z if name in seven_zip and have_7z else make_zip
        made[name] = maker(out_dir / name, files)
    return made
