// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's archive worker: the work of archive_job.js on the messages the
// page sends it (archive_work.js).
import { archiveJob } from "./archive_job.js";

const job = archiveJob((message, transfer) => self.postMessage(message, transfer));
self.onmessage = (event) => job.handle(event.data);
