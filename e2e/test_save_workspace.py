"""Saving the workspace puts its document in the user's download folder, made when missing; when
the file cannot be written the user is told at once in a message window over the main window and in
the status bar, and an earlier workspace.qlws stays exactly as it was."""

import os
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import APP_BINARY, App, wait_for

FAILURE = "Could not save the workspace"
SAVED = "workspace saved"
SAVE = (".toolbar-actions .btn", "Save workspace")

# The application in a mount namespace of its own, where the download folder is a small file system
# filled up by an earlier workspace.qlws and a filler: a full disk for root too, and made without
# privileges wherever user namespaces are open to users (as on Debian).
FULL_DISK_LAUNCHER = """#!/bin/sh
exec unshare --user --map-root-user --mount sh -ec '
folder="$HOME/Downloads"
mount -t tmpfs -o size=64k quelmar-full "$folder"
cp "$HOME/earlier.qlws" "$folder/workspace.qlws"
cat /dev/zero >"$folder/filler" 2>/dev/null || true
exec "$0" "$@"' {binary} "$@"
"""


def download_folder(relative, then=None):
    """Sets up the user's download folder as `relative` to the home, as xdg-user-dirs writes it,
    then calls `then` with the home."""

    def prepare(home):
        (home / ".config").mkdir()
        (home / ".config" / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="$HOME/{relative}"\n')
        if then is not None:
            then(home)

    return prepare


def x_windows(title):
    """The ids of the windows on the X screen with that title."""
    tree = subprocess.run(
        ["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True, timeout=10
    ).stdout
    return [w for w, t in re.findall(r'^\s*(0x[0-9a-f]+) "(.*)": \(', tree, re.M) if t == title]


def x_shown(window):
    """Whether the window is mapped and can be seen (its hints are all set by then)."""
    info = subprocess.run(
        ["xwininfo", "-id", window], capture_output=True, text=True, timeout=10
    ).stdout
    return "Map State: IsViewable" in info


def x_properties(window):
    return subprocess.run(
        ["xprop", "-id", window], capture_output=True, text=True, check=True, timeout=10
    ).stdout


def wait_status(app, expected):
    """Waits until the status bar reads `expected`; a failure names what it read instead."""

    def probe():
        shown = app.status()
        assert shown == expected, f"the status reads {shown!r}"
        return True

    wait_for(f"the status to read {expected!r}", probe)


def text_of(path):
    try:
        return path.read_text(encoding="utf-8")
    except OSError:
        return None


class SaveWorkspace(unittest.TestCase):
    def start(self, name, prepare, binary=None):
        app = App(name, prepare=prepare, binary=binary)
        self.addCleanup(app.close)
        wait_for("the demo pair", lambda: len(app.tree()) == 2)
        return app

    def grow_workspace(self, app):
        """Gives the demo slave a thousand more registers: a document of several pages."""
        slave = next(c for c in app.invoke("list_connections") if c["kind"] == "tcp_slave")
        app.invoke(
            "set_slave_registers",
            {"id": slave["id"], "table": "holding", "start": 100, "values": list(range(1000))},
        )

    def assert_told(self, app, detail, screenshot=None):
        """The message window is up, modal over the main window, and says `detail` under its
        first line, as the application's standard error repeats it; the status bar, which read
        "workspace saved" as soon as the page handed the file over, says the save failed."""
        dialog = wait_for(
            "the message window shown", lambda: [w for w in x_windows(FAILURE) if x_shown(w)]
        )
        self.assertEqual(len(dialog), 1, "one message window")
        properties = x_properties(dialog[0])
        main = x_windows("Quelmar")
        self.assertEqual(len(main), 1, "one main window")
        self.assertIn(f"WM_TRANSIENT_FOR(WINDOW): window id # {main[0]}", properties)
        self.assertIn("_NET_WM_STATE_MODAL", properties)
        line = f"could not save the workspace: {detail}\n"
        log = app.home / "app.log"
        wait_for("the failure on standard error", lambda: line in log.read_text())
        wait_status(app, f"save failed: {detail}")
        if screenshot:
            app.screenshot(screenshot)

    def test_a_missing_download_folder_is_made_and_a_second_save_replaces_the_first(self):
        app = self.start("save-made", download_folder("Saved/Workspaces"))
        folder = app.home / "Saved" / "Workspaces"
        self.assertFalse(folder.parent.exists())

        app.click(*SAVE)
        saved = folder / "workspace.qlws"
        text = wait_for("workspace.qlws in the made folder", lambda: text_of(saved))
        self.assertEqual(text, app.invoke("save_workspace"))
        wait_status(app, SAVED)
        for made in (folder.parent, folder):
            self.assertEqual(stat.S_IMODE(made.stat().st_mode), 0o700, made)

        self.grow_workspace(app)
        grown = app.invoke("save_workspace")
        app.click(*SAVE)
        wait_for("the second save in place", lambda: text_of(saved) == grown)
        self.assertEqual(os.listdir(folder), ["workspace.qlws"])
        self.assertFalse((app.home / "workspace.qlws").exists())
        self.assertEqual(x_windows(FAILURE), [])

    def test_a_download_folder_that_cannot_be_made_is_told_until_a_save_lands(self):
        def blocker(home):
            (home / "notes").write_text("a file, not a folder")

        app = self.start("save-unmade", download_folder("notes/Downloads", blocker))
        app.click(*SAVE)
        self.assert_told(
            app,
            f"{app.home}/notes/Downloads: Not a directory (os error 20)",
            screenshot="save-workspace-folder-not-made",
        )
        self.assertEqual((app.home / "notes").read_text(), "a file, not a folder")
        self.assertFalse((app.home / "workspace.qlws").exists())

        # With the file out of the way, the next save lands and the status bar says so again.
        (app.home / "notes").unlink()
        app.click(*SAVE)
        saved = app.home / "notes" / "Downloads" / "workspace.qlws"
        wait_for("workspace.qlws in the made folder", lambda: text_of(saved))
        wait_status(app, SAVED)

    def test_a_full_disk_keeps_the_earlier_file_byte_for_byte_and_is_told(self):
        earlier = b'{\n  "version": 1,\n  "connections": []\n}'

        def earlier_file(home):
            (home / "Downloads").mkdir()
            (home / "earlier.qlws").write_bytes(earlier)

        launcher_dir = Path(tempfile.mkdtemp(prefix="quelmar-e2e-launcher-"))
        self.addCleanup(shutil.rmtree, launcher_dir)
        launcher = launcher_dir / "quelmar"
        launcher.write_text(FULL_DISK_LAUNCHER.format(binary=shlex.quote(str(APP_BINARY))))
        launcher.chmod(0o755)

        app = self.start("save-full", download_folder("Downloads", earlier_file), launcher)
        folder = app.seen_by_app(app.home / "Downloads")
        self.assertEqual((folder / "workspace.qlws").read_bytes(), earlier)
        # Larger than the page that deleting the earlier file would free.
        self.grow_workspace(app)
        self.assertGreater(len(app.invoke("save_workspace")), 3 * 4096)

        app.click(*SAVE)
        self.assert_told(
            app,
            f"{app.home}/Downloads/workspace.qlws: No space left on device (os error 28)",
            screenshot="save-workspace-disk-full",
        )
        self.assertEqual((folder / "workspace.qlws").read_bytes(), earlier)
        self.assertEqual(sorted(os.listdir(folder)), ["filler", "workspace.qlws"])


if __name__ == "__main__":
    unittest.main()
