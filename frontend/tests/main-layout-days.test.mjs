// The day views hold their layout at every window size, in both themes (tests/support/layout.mjs).
import { after, before } from 'node:test';
import { start, stop } from './support/harness.mjs';
import { layoutTests } from './support/layout.mjs';

before(start);
after(stop);

layoutTests(['dashboard', 'history', 'pro_analytics', 'context_memory', 'knowledge']);
