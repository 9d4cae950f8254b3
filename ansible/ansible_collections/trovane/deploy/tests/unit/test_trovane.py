"""Unit tests of the trovane.deploy action plugins: the command line built
from the options, the reading of trovane's answers, and the choice of the
target's command module.

    python3 -m unittest discover -s <collection>/tests/unit   (ansible/ on sys.path)
"""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), *[".."] * 5)))

from ansible.errors import AnsibleActionFail  # noqa: E402
from ansible.playbook.task import Task  # noqa: E402
from ansible.plugins.shell.powershell import ShellModule as PowerShell  # noqa: E402
from ansible.plugins.shell.sh import ShellModule as Sh  # noqa: E402

from ansible_collections.trovane.deploy.plugins.action.apps import ActionModule as AppsAction  # noqa: E402
from ansible_collections.trovane.deploy.plugins.action.status import ActionModule as StatusAction  # noqa: E402
from ansible_collections.trovane.deploy.plugins.plugin_utils import trovane  # noqa: E402


def summary(**over):
    doc = {
        "action": "install", "host": "pc", "os": "linux", "arch": "amd64",
        "started_at": "2026-01-02T03:04:05Z", "duration_ms": 5, "total": 0, "changed": 0,
        "skipped": 0, "failed": 0, "unsupported": 0, "reboot_required": False, "results": [],
    }
    doc.update(over)
    return json.dumps(doc, indent=2)


class Argv(unittest.TestCase):
    def test_apps_command_lines(self):
        cases = [
            (dict(name=["vlc"]), False, False, ["trovane", "install", "--json", "--", "vlc"]),
            (dict(name=["vlc"]), True, False, ["trovane.exe", "install", "--json", "--", "vlc"]),
            (dict(name=["vlc", "@office"], state="absent"), False, True,
             ["trovane", "uninstall", "--json", "--dry-run", "--", "vlc", "@office"]),
            (dict(all=True, state="latest"), False, False, ["trovane", "update", "--json", "--all"]),
            # A name that looks like an option stays a name.
            (dict(name=["--force"], executable="/opt/t"), False, False, ["/opt/t", "install", "--json", "--", "--force"]),
            (dict(name=["x", " "], force=True, strict=True, require_checksum=True, keep_downloads=True,
                  allow_unelevated=True, provider="winget", timeout="1h", catalog=["a.yaml", "C:\\b dir"]), True, False,
             ["trovane.exe", "install", "--json", "--force", "--strict", "--require-checksum", "--keep-downloads",
              "--allow-unelevated", "--provider", "winget", "--timeout", "1h", "--catalog", "a.yaml",
              "--catalog", "C:\\b dir", "--", "x"]),
        ]
        for args, windows, check, want in cases:
            with self.subTest(args=args, windows=windows):
                self.assertEqual(trovane.apps_argv(args, windows, check), want)

    def test_apps_refuses(self):
        for args, msg in (
            (dict(name=[]), "name is required unless all is set"),
            (dict(name=[" "]), "name is required unless all is set"),
            (dict(all=True, state="present"), "all is only allowed with state=latest"),
            (dict(all=True, state="absent"), "all is only allowed with state=latest"),
            (dict(all=True, state="latest", name=["vlc"]), "name and all are mutually exclusive"),
        ):
            with self.subTest(args=args):
                with self.assertRaisesRegex(trovane.ArgsError, "^" + msg + "$"):
                    trovane.apps_argv(args, False, False)

    def test_status_command_lines(self):
        self.assertEqual(trovane.status_argv({}, False), ["trovane", "status", "--json"])
        self.assertEqual(trovane.status_argv(dict(name=["vlc"], catalog=["c"]), True),
                         ["trovane.exe", "status", "--json", "--catalog", "c", "--", "vlc"])


class Reading(unittest.TestCase):
    def test_run_outcomes(self):
        ok = {"app": "vlc", "name": "VLC", "status": "ok", "provider": "apt", "duration_ms": 3}
        skip = {"app": "git", "name": "Git", "status": "skip", "message": "already installed", "duration_ms": 1}
        boot = dict(ok, app="drv", reboot_required=True)
        fail = {"app": "zoom", "name": "Zoom", "status": "fail", "error": "winget: exit 1", "duration_ms": 2}
        fail2 = dict(fail, app="teams", error="no usable install route on this machine")
        cases = [
            ("unchanged", dict(rc=0, stdout=summary(total=1, skipped=1, results=[skip])),
             dict(changed=False, reboot_required=False)),
            ("changed", dict(rc=0, stdout=summary(total=2, changed=1, skipped=1, results=[ok, skip])),
             dict(changed=True, reboot_required=False)),
            ("reboot", dict(rc=0, stdout=summary(total=1, changed=1, reboot_required=True, results=[boot])),
             dict(changed=True, reboot_required=True)),
            ("failures", dict(rc=1, stdout=summary(total=3, changed=1, failed=2, results=[ok, fail, fail2])),
             dict(changed=True, failed=True,
                  msg="2 of 3 apps failed: zoom: winget: exit 1; teams: no usable install route on this machine")),
            ("windows lines", dict(rc=0, stdout=summary(total=1, changed=1, results=[ok]).replace("\n", "\r\n")),
             dict(changed=True)),
            ("usage error", dict(rc=2, stdout="", stderr="trovane: unknown app or profile: vlcc\n"
                                 "  did you mean: vlc\n  run `trovane list` to see the catalog\n"),
             dict(failed=True, changed=False, msg="trovane: unknown app or profile: vlcc\n"
                  "  did you mean: vlc\n  run `trovane list` to see the catalog")),
            ("no rights", dict(rc=3, stdout="", stderr="error: administrator/root rights are required: run as root\r\n"
                               "error: pass --allow-unelevated to try anyway\r\n"),
             dict(failed=True, msg="error: administrator/root rights are required: run as root\n"
                  "error: pass --allow-unelevated to try anyway")),
            ("not there", dict(rc=2, failed=True, msg="[Errno 2] No such file or directory: b'trovane'"),
             dict(failed=True, msg="could not run trovane: [Errno 2] No such file or directory: b'trovane'")),
            ("no document", dict(rc=1, stdout="", stderr="error: write stdout: no space left on device\n"),
             dict(failed=True, msg="error: write stdout: no space left on device")),
            # A summary with exit status 2 is not trovane's: believe the status.
            ("status wins", dict(rc=2, stdout=summary(), stderr="trovane: bad\n"), dict(failed=True, msg="trovane: bad")),
        ]
        for name, run, want in cases:
            with self.subTest(name):
                got = trovane.read_run(run, ["trovane"])
                for k, v in want.items():
                    self.assertEqual(got.get(k), v, got)
                if "failed" not in want:
                    self.assertNotIn("failed", got)
                if got.get("results") is not None:
                    self.assertEqual(got["results"], json.loads(run["stdout"])["results"])
                    self.assertEqual(got["summary"]["total"], json.loads(run["stdout"])["total"])
                    self.assertNotIn("results", got["summary"])

    def test_status_outcomes(self):
        rows = [{"app": "vlc", "name": "VLC", "installed": True, "version": "3", "supported": True}]
        got = trovane.read_status(dict(rc=0, stdout=json.dumps(rows)), ["trovane"])
        self.assertEqual(got["rows"], rows)
        self.assertFalse(got["changed"])
        self.assertNotIn("failed", got)
        got = trovane.read_status(dict(rc=2, stdout="", stderr="trovane: unknown app or profile: x\n"), ["t"])
        self.assertTrue(got["failed"])
        self.assertEqual(got["msg"], "trovane: unknown app or profile: x")
        self.assertNotIn("rows", got)


class Connection:
    def __init__(self, shell):
        self._shell = shell
        self.socket_path = None


class Dispatch(unittest.TestCase):
    """The action plugins hand the command to the target's command module."""

    def plugin(self, cls, shell, args, check_mode=False):
        task = Task()
        task.args = args
        task.check_mode = check_mode
        plugin = cls(task, Connection(shell), None, None, None, None)
        plugin.calls = []

        def execute(module_name=None, module_args=None, task_vars=None, **_):
            plugin.calls.append((module_name, module_args["argv"], task.check_mode))
            return plugin.answer

        plugin._execute_module = execute
        return plugin

    def test_command_module_by_target(self):
        doc = summary(total=1, changed=1, results=[{"app": "vlc", "name": "VLC", "status": "ok", "duration_ms": 1}])
        for shell, module, exe in ((Sh(), "ansible.builtin.command", "trovane"),
                                   (PowerShell(), "ansible.windows.win_command", "trovane.exe")):
            for check in (False, True):
                with self.subTest(module=module, check=check):
                    p = self.plugin(AppsAction, shell, {"name": ["vlc"]}, check_mode=check)
                    p.answer = dict(rc=0, stdout=doc, stderr="")
                    res = p.run(task_vars={})
                    # The command module itself must run in check mode too:
                    # trovane's --dry-run is the plan.
                    argv = [exe, "install", "--json"] + (["--dry-run"] if check else []) + ["--", "vlc"]
                    self.assertEqual(p.calls, [(module, argv, False)])
                    self.assertTrue(res["changed"])
                    self.assertEqual(p._task.check_mode, check)

    def test_status_and_bad_options(self):
        p = self.plugin(StatusAction, PowerShell(), {"name": ["vlc"]})
        p.answer = dict(rc=0, stdout="[]", stderr="")
        self.assertEqual(p.run(task_vars={})["rows"], [])
        self.assertEqual(p.calls, [("ansible.windows.win_command", ["trovane.exe", "status", "--json", "--", "vlc"], False)])
        p = self.plugin(AppsAction, Sh(), {"all": True})
        with self.assertRaisesRegex(AnsibleActionFail, "all is only allowed with state=latest"):
            p.run(task_vars={})
        p = self.plugin(AppsAction, Sh(), {"name": ["vlc"], "state": "gone"})
        with self.assertRaises(AnsibleActionFail):
            p.run(task_vars={})
        self.assertEqual(p.calls, [])


if __name__ == "__main__":
    unittest.main()
