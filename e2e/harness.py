"""The real Quelmar window, started and driven through WebKitWebDriver.

Each App is one process of the application with its own home directory (where the web view saves
downloads), started by its own WebKitWebDriver; close() ends the window, the driver and whatever of
theirs is still running. The display is the caller's (scripts/test-e2e starts Xvfb).
"""

import json
import os
import shutil
import signal
import socket
import tempfile
import time
import warnings
from pathlib import Path

from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

import screenshot

ROOT = Path(__file__).resolve().parent.parent
ARTIFACTS = ROOT / "artifacts" / "e2e"
APP_BINARY = Path(os.environ.get("QUELMAR_BIN", ROOT / "build" / "quelmar"))
DRIVER = "/usr/bin/WebKitWebDriver"
# The loaded machines of CI answer slowly; every wait is for a state, never for a time.
TIMEOUT = float(os.environ.get("QUELMAR_E2E_TIMEOUT", "40"))
# A call to the driver that is never answered fails the scenario instead of holding the run; the
# longest a call may rightly take is an asynchronous script's TIMEOUT, or a window starting.
RemoteConnection.set_timeout(TIMEOUT + 60)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, probe, timeout=TIMEOUT):
    """Polls `probe` until it answers something true and returns that; fails naming `what` and the
    last answer."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
            if last:
                return last
        except AssertionError as e:
            last = e
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}; last seen: {last!r}")
        time.sleep(0.15)


def _children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2 :].split()[1]) == pid:
            found.append(int(entry))
    return found


def _descendants(pid):
    out, todo = [], [pid]
    while todo:
        for child in _children(todo.pop()):
            out.append(child)
            todo.append(child)
    return out


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


class App:
    def __init__(self, name, prepare=None, binary=None):
        """Starts the application (`binary` in its place: a launcher that ends by running the
        application with its arguments) once `prepare`, when given, has set up the new home
        directory it is called with."""
        self.name = name
        self.home = Path(tempfile.mkdtemp(prefix=f"quelmar-e2e-{name}-"))
        if prepare is not None:
            try:
                prepare(self.home)
            except BaseException:
                shutil.rmtree(self.home, ignore_errors=True)
                raise
        env = dict(os.environ)
        # A home of its own: the web view saves downloads there and keeps its data there.
        env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            XDG_DATA_HOME=str(self.home / ".local/share"),
            XDG_CACHE_HOME=str(self.home / ".cache"),
        )
        options = Options()
        options.binary_location = str(binary or APP_BINARY)
        options.add_argument("--automation")
        # The shell names its automation sessions after the product.
        options.set_capability("browserName", "Quelmar")
        self.service = Service(DRIVER, log_path=str(self.home / "app.log"), env=env)
        self.service.start()
        self._processes = []
        try:
            with warnings.catch_warnings():
                # selenium's own capability defaults for WebKitGTK still carry "platform".
                warnings.simplefilter("ignore", DeprecationWarning)
                self.driver = WebDriver(command_executor=self.service.service_url, options=options)
            self._processes = _descendants(self.service.process.pid)
            self.driver.set_script_timeout(TIMEOUT)
            wait_for("the page", lambda: self.js("return !!document.querySelector('.app')"))
        except BaseException:
            self._log_tail()
            self.close()
            raise

    def _log_tail(self):
        try:
            text = (self.home / "app.log").read_text(errors="replace")
        except OSError:
            return
        print(f"--- {self.name}: last lines of the application's log")
        print("\n".join(text.splitlines()[-30:]))

    def close(self):
        driver = getattr(self, "driver", None)
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                pass
        self.service.stop()
        # The window ends the process when it closes; whatever is left after a while is ended here.
        deadline = time.monotonic() + 10
        while any(_alive(p) for p in self._processes) and time.monotonic() < deadline:
            time.sleep(0.1)
        for pid in self._processes:
            if _alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        # The application's standard error (with the driver's) stays for a look after a failure.
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        try:
            shutil.copyfile(self.home / "app.log", ARTIFACTS / f"{self.name}.log")
        except OSError:
            pass
        shutil.rmtree(self.home, ignore_errors=True)

    def seen_by_app(self, path):
        """`path` as the application's own process sees it, through the mounts it may have of its
        own (see `binary`)."""
        for pid in self._processes:
            try:
                if Path(f"/proc/{pid}/exe").resolve() == APP_BINARY.resolve():
                    return Path(f"/proc/{pid}/root") / Path(path).relative_to("/")
            except OSError:
                continue
        raise AssertionError(f"no process of {APP_BINARY} among {self._processes}")

    # --- the page

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def invoke(self, cmd, args=None):
        """Calls a command through the page's bridge, as the page does; the answer's value, or an
        AssertionError with the error text."""
        answer = self.driver.execute_async_script(
            """
            const [cmd, args, done] = arguments;
            window.__QUELMAR_IPC__.invoke(cmd, args).then(
              (value) => done({ ok: true, value }),
              (error) => done({ ok: false, error: String(error) }));
            """,
            cmd,
            args or {},
        )
        if not answer["ok"]:
            raise AssertionError(f"{cmd} failed: {answer['error']}")
        return answer["value"]

    def record_events(self):
        """From now on keeps every "ui-event" that reaches the page, each with the page's clock
        (performance.now(), ms) as `at`: a listener of its own beside the page's, through the same
        bridge, so that a scenario sees each outcome even when the page shows only the latest."""
        error = self.driver.execute_async_script(
            """
            const done = arguments[0];
            const ipc = window.__QUELMAR_IPC__;
            window.__e2eEvents = [];
            const handler = ipc.transformCallback((record) =>
              window.__e2eEvents.push({ ...record.payload, at: performance.now() }));
            ipc.invoke('event:listen', { event: 'ui-event', target: 'any', handler })
              .then(() => done(null), (error) => done(String(error)));
            """
        )
        if error is not None:
            raise AssertionError(f"listening to the events failed: {error}")

    def events(self, kind, conn):
        """The recorded events of type `kind` of connection `conn`, oldest first."""
        return self.js(
            "return window.__e2eEvents.filter((e) => e.type === arguments[0] && e.conn === arguments[1])",
            kind,
            conn,
        )

    def click_until(self, element, condition, limit_ms):
        """Clicks `element` and answers how many milliseconds of the page's clock passed until
        `condition` (a JavaScript expression, the clicked element being `el`) first held, looked
        at every 10 ms; None when it did not hold within `limit_ms`. Timed inside the page, so the
        driver's round trips do not count."""
        return self.driver.execute_async_script(
            f"""
            const [el, limit, done] = arguments;
            const start = performance.now();
            el.click();
            const look = () => {{
              const elapsed = performance.now() - start;
              if ({condition}) done(elapsed);
              else if (elapsed > limit) done(null);
              else setTimeout(look, 10);
            }};
            look();
            """,
            element,
            limit_ms,
        )

    def texts(self, css):
        return self.js(
            "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css
        )

    def text(self, css):
        return self.js("const e = document.querySelector(arguments[0]); return e && e.textContent", css)

    def find(self, css, text=None):
        """The first element matching `css` (and whose text is `text`, when given)."""
        return wait_for(
            f"{css} {text or ''}".strip(),
            lambda: self.js(
                """
                const [css, text] = arguments;
                return [...document.querySelectorAll(css)]
                  .find((e) => text === null || e.textContent.trim() === text) || null;
                """,
                css,
                text,
            ),
        )

    # WebKitGTK's WebDriver answers "unsupported operation" to element clicks, typed keys and
    # input actions, so the page gets the DOM events that a click or typing would have made.
    def click(self, css, text=None):
        self.js("arguments[0].click()", self.find(css, text))

    def select_poll(self, name):
        """Clicks the poll tab of `name` (a tab reads the poll's name, then its function)."""
        tab = wait_for(
            f"the poll tab {name}",
            lambda: self.js(
                """
                return [...document.querySelectorAll('.poll-tab')].find((t) =>
                  t.firstChild.nextSibling && t.firstChild.nextSibling.textContent === arguments[0]) || null;
                """,
                name,
            ),
        )
        self.js("arguments[0].click()", tab)
        wait_for(f"{name} shown", lambda: tab.get_attribute("class") == "poll-tab is-active")

    def field(self, caption):
        """The control of the dialog's field captioned `caption`."""
        return wait_for(
            f"the field {caption}",
            lambda: self.js(
                """
                const label = [...document.querySelectorAll('label.field')]
                  .find((l) => l.firstChild && l.firstChild.textContent === arguments[0]);
                return label ? label.querySelector('input, select') : null;
                """,
                caption,
            ),
        )

    def type_into(self, element, text):
        """Gives a field the focus and replaces its text, as typing would: through the element's
        own value setter, then an input event (a select gets a change event)."""
        self.js(
            """
            const [el, text] = arguments;
            el.focus();
            const proto = Object.getPrototypeOf(el);
            Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);
            el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
            """,
            element,
            text,
        )
        wait_for(f"the field to read {text!r}", lambda: element.get_property("value") == text)

    def press_enter(self, element):
        self.js(
            "arguments[0].dispatchEvent(new KeyboardEvent('keydown',"
            " { key: 'Enter', code: 'Enter', bubbles: true }))",
            element,
        )

    def wait_text(self, css, expected, timeout=TIMEOUT):
        return wait_for(f"{css} to read {expected!r}", lambda: self.text(css) == expected, timeout)

    def select_row(self, name):
        self.click(".conn-row .conn-name", name)
        wait_for(
            f"{name} selected",
            lambda: self.text(".conn-row.is-selected .conn-name") == name,
        )

    def row_button(self, name, tooltip):
        """A button of the tree row of `name`: "Start", "Stop" or "Remove"."""
        return wait_for(
            f"the {tooltip} button of {name}",
            lambda: self.js(
                """
                const row = [...document.querySelectorAll('.conn-row')]
                  .find((r) => r.querySelector('.conn-name').textContent === arguments[0]);
                return row ? row.querySelector(`button[title="${arguments[1]}"]`) : null;
                """,
                name,
                tooltip,
            ),
        )

    def press(self, name, tooltip):
        self.js("arguments[0].click()", self.row_button(name, tooltip))

    def status(self):
        """The status text in the middle of the status bar."""
        return self.text(".statusbar .sb-spacer + .sb-item")

    def tree(self):
        """Each row of the tree as (name, detail, running)."""
        return [
            tuple(r)
            for r in self.js(
                """
                return [...document.querySelectorAll('.conn-row')].map((r) => [
                  r.querySelector('.conn-name').textContent,
                  r.querySelector('.conn-detail').textContent,
                  r.querySelector('.led').classList.contains('led-on')]);
                """
            )
        ]

    def register_rows(self):
        """The rows of the shown register or bit table, each a list of its cells' texts."""
        return self.js(
            """
            return [...document.querySelectorAll('.grid-scroll .reg-table tbody tr')]
              .map((tr) => [...tr.cells].map((c) => c.textContent));
            """
        )

    def open_dialog(self, kind_label):
        self.click(".toolbar-actions .btn", "+ New connection")
        self.click(".kind-switch .kind-opt", kind_label)
        wait_for(
            f"{kind_label} chosen",
            lambda: self.text(".kind-switch .kind-opt.is-active") == kind_label,
        )

    def create(self):
        self.click(".modal-foot .btn-primary", "Create & start")
        wait_for("the dialog to close", lambda: not self.js("return !!document.querySelector('.modal')"))

    def create_tcp_master(self, name, port, timeout_ms=None):
        """Makes a TCP master of 127.0.0.1:`port` in the dialog (with the dialog's timeout unless
        `timeout_ms` is given) and waits until the tree shows it selected."""
        self.open_dialog("TCP Master")
        self.type_into(self.field("Name"), name)
        self.type_into(self.field("Port"), str(port))
        if timeout_ms is not None:
            self.type_into(self.field("Timeout (ms)"), str(timeout_ms))
        self.create()
        self.wait_text(".conn-row.is-selected .conn-name", name)

    def create_tcp_slave(self, name, port):
        """Makes a TCP slave on `port` in the dialog and waits until the tree shows it selected
        with its simulator open."""
        self.open_dialog("TCP Slave")
        self.type_into(self.field("Name"), name)
        self.type_into(self.field("Bind port"), str(port))
        self.create()
        self.wait_text(".conn-row.is-selected .conn-name", name)
        self.wait_text(".slave-view .subhead-fn", "Device simulator")

    def screenshot(self, name):
        """Saves the whole screen as artifacts/e2e/NAME.png; None without an Xvfb screen file."""
        source = os.environ.get("QUELMAR_E2E_SCREEN")
        if not source:
            return None
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        target = ARTIFACTS / f"{name}.png"
        # The window shows the page some time after its content is in place: let the page render
        # two frames, then give the window a moment to put them on the screen.
        self.driver.execute_async_script(
            "const done = arguments[0];"
            " requestAnimationFrame(() => requestAnimationFrame(() => done(null)))"
        )
        time.sleep(1)
        wait_for("the window painted", lambda: screenshot.xwd_to_png(source, target))
        return target


def pretty(document):
    """The two-blank pretty layout of a JSON value, members in the order they stand."""
    return json.dumps(document, indent=2, ensure_ascii=False)
