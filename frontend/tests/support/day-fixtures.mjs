// Replies in the core's real shapes for the Dashboard, History and Analytics views.
export function localDay(d = new Date()) {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}
export function addDays(day, n) {
  const [y, m, d] = day.split('-').map(Number);
  return localDay(new Date(y, m - 1, d + n));
}

export const TODAY = localDay();
// A 1×1 PNG.
export const PNG_B64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
export const EVIL = '<img src=x onerror="window.__pwned=1">';

export function dailyMetrics(date, over = {}) {
  return {
    date,
    total_sec: 6 * 3600,
    total_blocks: 40,
    total_clusters: 6,
    app_switches: 50,
    switches_per_hour: 8.25,
    estimated_lost_min: 20,
    deep_work_count: 2,
    deep_work_total_min: 120.04,
    fragmentation_pct: 30,
    avg_block_min: 9,
    cat_time: { coding: 12000, communication: 5000, media: 2000 },
    top_apps: [
      ['Fernterm', 12000],
      ['Harbor Chat', 5000],
      ['Lumen Browser', 3000],
    ],
    research_loop: null,
    ...over,
  };
}

export function anchor(hour, rank, label, over = {}) {
  return {
    id: hour * 10 + rank,
    date: TODAY,
    hour,
    rank,
    activity_label: label,
    activity_summary: `Worked on ${label}`,
    duration_min: 35,
    first_seen_ts: 1,
    last_seen_ts: 2,
    top_app: 'Fernterm',
    top_app_category: 'coding',
    top_apps: ['Fernterm'],
    source_cluster_ids: [1],
    ...over,
  };
}

// One journal episode of a day, with nothing filled in but what `extra` gives.
export function episode(hour, rank, title, extra = {}) {
  return {
    hour,
    anchor_rank: rank,
    title,
    gist: null,
    what_done: [],
    entities: [],
    open_questions: [],
    status: 'ok',
    first_seen_ts: null,
    ...extra,
  };
}

export function metricsRange(to, n) {
  return Array.from({ length: n }, (_, i) => ({
    date: addDays(to, i - n + 1),
    is_valid: true,
    deep_work_total_min: 60 + i * 5,
    switches_per_hour: 10 - (i % 5),
    fragmentation_pct: 25,
  }));
}

export function historical(n, data = (date, i) => dailyMetrics(date, { deep_work_total_min: (i % 9) * 30 })) {
  return Array.from({ length: n }, (_, i) => {
    const date = addDays(TODAY, i - n + 1);
    return { date, data: data(date, i) };
  });
}

export function heatCells(days) {
  const out = [];
  for (let i = 0; i < days; i++) {
    for (const hour of [9, 10, 11, 14, 15]) {
      out.push({
        date: addDays(TODAY, -i),
        hour,
        total_sec: 3000,
        engaged_sec: 1500 + hour * 80,
        deep_sec: hour < 12 ? 2000 : 400,
        block_count: 3,
      });
    }
  }
  return out;
}

export function records(n, day = TODAY) {
  return Array.from({ length: n }, (_, i) => {
    const hh = String(17 - Math.floor(i / 6)).padStart(2, '0');
    const mm = String(59 - (i % 6) * 5).padStart(2, '0');
    return {
      timestamp: 1_800_000_000 - i * 300,
      datetime: `${day}T${hh}:${mm}:00`,
      app: i % 2 ? 'Harbor Chat' : 'Fernterm',
      window_title: `Window ${i}`,
      screenshot_path: `/data/screens/${i}.webp`,
      ocr_text: `screen text number ${i}`,
      ocr_blocks: [],
      screen_hash: i,
    };
  });
}
