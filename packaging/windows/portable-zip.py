#!/usr/bin/env python3
"""Packs the portable .zip from the staged folder (run by the
windows-packages target): the files in the order of the list, each with its
mode and one time, SOURCE_DATE_EPOCH or else the commit's, and nothing else
of the build machine (no owners, no access or change times, which
cmake -E tar would keep). Two builds of one commit give the same .zip.

usage: portable-zip.py SOURCE_DIR STAGE_PARENT FILE_LIST ZIP
"""
import os
import subprocess
import sys
import time
import zipfile


def package_time(source_dir):
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        commit = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                                capture_output=True, text=True, check=True)
        return int(commit.stdout.strip())
    except (OSError, subprocess.CalledProcessError, ValueError):
        # Outside a git checkout: the time of packing, not reproducible.
        return int(time.time())


def main(source_dir, stage_parent, file_list, zip_path):
    # A .zip holds local times without a zone: these are UTC. It cannot
    # hold a time before 1980.
    stamp = time.gmtime(max(package_time(source_dir), 315532800))[:6]
    with open(file_list, encoding="utf-8") as listing:
        names = [line.rstrip("\n") for line in listing if line.strip()]
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in names:
            path = os.path.join(stage_parent, name)
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.create_system = 3  # Unix, so that the modes below count
            entry.external_attr = (os.stat(path).st_mode & 0o777 | 0o100000) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as content:
                archive.writestr(entry, content.read(), compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
