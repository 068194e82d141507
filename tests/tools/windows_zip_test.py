#!/usr/bin/python3
"""The x64 zip tools/windows-zip makes, unpacked into a clean folder (which
the Wine tests then run the programs from): its three files and nothing
else; README.txt is the text it is made from with Windows's line ends
(Notepad shows bare line feeds as one line) and unpacks readable by all,
as a text does (unzip gives a file the mode the zip records).
usage: windows_zip_test.py ZIP TEXT UNPACK_DIR"""

import os
import shutil
import stat
import sys
import unittest
import zipfile

ZIP = TEXT = FOLDER = None


class Zip(unittest.TestCase):
    def test_unpacked_it_holds_the_programs_and_their_readme(self):
        shutil.rmtree(FOLDER, ignore_errors=True)
        with zipfile.ZipFile(ZIP) as z:
            z.extractall(FOLDER)
            modes = {info.filename: info.external_attr >> 16 for info in z.infolist()}
        self.assertEqual(sorted(os.listdir(FOLDER)), ["README.txt", "xmmbench.exe", "xmmlab.exe"])
        with open(os.path.join(FOLDER, "README.txt"), "rb") as f:
            readme = f.read()
        with open(TEXT, "rb") as f:
            text = f.read()
        self.assertEqual(readme.count(b"\r\n"), text.count(b"\n"))
        self.assertEqual(readme.replace(b"\r\n", b"\n"), text)
        self.assertEqual((stat.S_IFMT(modes["README.txt"]), stat.S_IMODE(modes["README.txt"])),
                         (stat.S_IFREG, 0o644))


if __name__ == "__main__":
    ZIP, TEXT, FOLDER = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
