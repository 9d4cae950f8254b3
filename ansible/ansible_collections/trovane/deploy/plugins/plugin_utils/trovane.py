# Controller-side logic of the trovane.deploy modules: the command line for
# trovane and the reading of its answer. Kept free of Ansible's plugin
# machinery so that it can be tested with plain unittest.
from __future__ import annotations

import json

# state -> trovane action
ACTIONS = {"present": "install", "latest": "update", "absent": "uninstall"}

# trovane's exit statuses that carry no summary: usage errors (unknown app,
# bad catalog, bad option) and missing administrator/root rights.
USAGE_ERROR = 2
NO_PRIVILEGES = 3

APPS_SPEC = dict(
    name=dict(type="list", elements="str", default=[]),
    state=dict(type="str", default="present", choices=list(ACTIONS)),
    all=dict(type="bool", default=False),
    catalog=dict(type="list", elements="str", default=[]),
    force=dict(type="bool", default=False),
    strict=dict(type="bool", default=False),
    provider=dict(type="str"),
    timeout=dict(type="str"),
    require_checksum=dict(type="bool", default=False),
    keep_downloads=dict(type="bool", default=False),
    allow_unelevated=dict(type="bool", default=False),
    executable=dict(type="str"),
)

STATUS_SPEC = dict(
    name=dict(type="list", elements="str", default=[]),
    catalog=dict(type="list", elements="str", default=[]),
    executable=dict(type="str"),
)


class ArgsError(ValueError):
    """Options that cannot make a trovane command line."""


def executable(args, windows):
    return args.get("executable") or ("trovane.exe" if windows else "trovane")


def _catalogs(args):
    argv = []
    for path in args.get("catalog") or []:
        argv += ["--catalog", path]
    return argv


def _names(args):
    names = [n for n in (args.get("name") or []) if n.strip()]
    # Everything after "--" is a name, so a name can never pass for an option.
    return ["--"] + names if names else []


def apps_argv(args, windows, check_mode):
    """The trovane command line for the apps module's options."""
    names = _names(args)
    if args.get("all"):
        if args.get("state") != "latest":
            raise ArgsError("all is only allowed with state=latest")
        if names:
            raise ArgsError("name and all are mutually exclusive")
    elif not names:
        raise ArgsError("name is required unless all is set")
    argv = [executable(args, windows), ACTIONS[args.get("state") or "present"], "--json"]
    if check_mode:
        argv.append("--dry-run")
    for option, flag in (
        ("all", "--all"),
        ("force", "--force"),
        ("strict", "--strict"),
        ("require_checksum", "--require-checksum"),
        ("keep_downloads", "--keep-downloads"),
        ("allow_unelevated", "--allow-unelevated"),
    ):
        if args.get(option):
            argv.append(flag)
    if args.get("provider"):
        argv += ["--provider", args["provider"]]
    if args.get("timeout"):
        argv += ["--timeout", args["timeout"]]
    return argv + _catalogs(args) + names


def status_argv(args, windows):
    """The trovane command line for the status module's options."""
    return [executable(args, windows), "status", "--json"] + _catalogs(args) + _names(args)


def _text(value):
    if value is None:
        return ""
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return str(value)


def _own_error(run):
    """trovane's own error text from a run without a document, or the
    command module's message when trovane did not run at all."""
    stderr = _text(run.get("stderr")).strip()
    if stderr:
        return "\n".join(line.rstrip("\r") for line in stderr.splitlines())
    msg = _text(run.get("msg")).strip()
    return "could not run trovane: " + (msg or "exit status %s" % run.get("rc"))


def _document(run):
    try:
        return json.loads(_text(run.get("stdout")))
    except ValueError:
        return None


def read_run(run, cmd):
    """The module result for the command module's result of an install,
    update or uninstall run."""
    rc = run.get("rc")
    result = dict(cmd=cmd, rc=rc, stderr=_text(run.get("stderr")), changed=False)
    summary = _document(run) if rc in (0, 1) else None
    if not isinstance(summary, dict) or not isinstance(summary.get("results"), list):
        result.update(failed=True, msg=_own_error(run))
        return result
    results = summary["results"]
    result.update(
        changed=summary.get("changed", 0) > 0,
        reboot_required=bool(summary.get("reboot_required")),
        results=results,
        summary={k: v for k, v in summary.items() if k != "results"},
    )
    failed = [r for r in results if r.get("status") == "fail"]
    if summary.get("failed", 0) > 0 or failed:
        result["failed"] = True
        result["msg"] = "%d of %d apps failed: %s" % (
            summary.get("failed", len(failed)),
            summary.get("total", len(results)),
            "; ".join("%s: %s" % (r.get("app"), r.get("error", "")) for r in failed),
        )
    return result


def read_status(run, cmd):
    """The module result for the command module's result of a status run."""
    rc = run.get("rc")
    result = dict(cmd=cmd, rc=rc, changed=False)
    rows = _document(run) if rc == 0 else None
    if not isinstance(rows, list):
        result.update(failed=True, msg=_own_error(run), stderr=_text(run.get("stderr")))
        return result
    result["rows"] = rows
    return result
