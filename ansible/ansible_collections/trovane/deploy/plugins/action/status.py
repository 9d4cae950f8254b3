# trovane.deploy.status: what trovane finds installed; never changes anything.
from __future__ import annotations

from ansible_collections.trovane.deploy.plugins.plugin_utils.action import TrovaneAction
from ansible_collections.trovane.deploy.plugins.plugin_utils.trovane import STATUS_SPEC, read_status, status_argv


class ActionModule(TrovaneAction):
    spec = STATUS_SPEC

    def argv(self, args, windows, check_mode):
        return status_argv(args, windows)

    def read(self, run, cmd):
        return read_status(run, cmd)
