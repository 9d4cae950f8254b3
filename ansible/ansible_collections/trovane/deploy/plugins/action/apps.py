# trovane.deploy.apps: install, update or uninstall applications with trovane.
from __future__ import annotations

from ansible_collections.trovane.deploy.plugins.plugin_utils.action import TrovaneAction
from ansible_collections.trovane.deploy.plugins.plugin_utils.trovane import APPS_SPEC, apps_argv, read_run


class ActionModule(TrovaneAction):
    spec = APPS_SPEC

    def argv(self, args, windows, check_mode):
        return apps_argv(args, windows, check_mode)

    def read(self, run, cmd):
        return read_run(run, cmd)
