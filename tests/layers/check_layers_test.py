#!/usr/bin/env python3
"""The layer check on small source trees: python3 check_layers_test.py <check_layers.py>."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "cmake", "check_layers.py")

TABLE = "core: \nvault: core\nfileio: core vault\n"


def run(files, table=TABLE):
    with tempfile.TemporaryDirectory() as top:
        src = os.path.join(top, "src")
        for folder in ("core", "vault", "fileio"):
            os.makedirs(os.path.join(src, folder))
        for rel, text in files.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(top, "packages.txt"), "w", encoding="utf-8") as f:
            f.write(table)
        done = subprocess.run([sys.executable, CHECKER, "--table", os.path.join(top, "packages.txt"), "--src", src],
                              capture_output=True, text=True)
        return done.returncode, done.stderr


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (what, files, passes, text the failure names)
            ("own and declared includes", {
                "core/error.hpp": '#include <string>\n',
                "vault/root.cpp": '#include "vault/root.hpp"\n#include "core/error.hpp"\n',
                "fileio/atomic.cpp": '#include "vault/root.hpp"\n#include "core/error.hpp"\n',
            }, True, ""),
            ("upward include", {
                "vault/showcase.cpp": '#include "core/json.hpp"\n#include "fileio/atomic.hpp"\n',
            }, False, "src/vault/showcase.cpp:2: package vault includes fileio/"),
            ("include from a nested folder, spaced directive", {
                "core/deep/x.hpp": '  #  include "vault/root.hpp"\n',
            }, False, "src/core/deep/x.hpp:1: package core includes vault/"),
            ("a folder of src/ that is not declared", {
                "ai/client.cpp": '#include "core/error.hpp"\n',
            }, False, "src/ai/: not a declared package"),
            ("include of a folder that is no package, system headers", {
                "core/a.cpp": '#include "generated/x.hpp"\n#include <vault/root.hpp>\n// #include "fileio/x.hpp"\n',
            }, True, ""),
        ]
        for what, files, passes, text in cases:
            with self.subTest(what):
                rc, err = run(files)
                self.assertEqual(rc == 0, passes, err)
                self.assertIn(text, err)


if __name__ == "__main__":
    unittest.main()
