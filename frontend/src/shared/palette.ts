export interface EntityType {
  label: string;
  color: string;
  soft: string;
}

const TYPES: Record<string, EntityType> = {
  tool: { label: 'Tool', color: '#0070ff', soft: 'rgba(0,112,255,0.10)' },
  project: { label: 'Project', color: '#34a853', soft: 'rgba(52,168,83,0.10)' },
  concept: { label: 'Concept', color: '#7950f2', soft: 'rgba(121,80,242,0.10)' },
  library: { label: 'Library', color: '#f08c00', soft: 'rgba(240,140,0,0.12)' },
  file: { label: 'File', color: '#5e6470', soft: 'rgba(94,100,112,0.10)' },
  service: { label: 'Service', color: '#00a3a3', soft: 'rgba(0,163,163,0.10)' },
  company: { label: 'Company', color: '#d6336c', soft: 'rgba(214,51,108,0.10)' },
  event: { label: 'Event', color: '#d97706', soft: 'rgba(217,119,6,0.10)' },
  organization: { label: 'Organization', color: '#c5226d', soft: 'rgba(197,34,109,0.10)' },
  function: { label: 'Function', color: '#1d6f7d', soft: 'rgba(29,111,125,0.10)' },
  website: { label: 'Website', color: '#5b6b83', soft: 'rgba(91,107,131,0.10)' },
  person: { label: 'Person', color: '#a05d00', soft: 'rgba(160,93,0,0.10)' },
};

/// An unknown type keeps its own id as label and borrows the concept colours.
export function entityType(id: string): EntityType {
  if (Object.prototype.hasOwnProperty.call(TYPES, id)) return TYPES[id];
  return { ...TYPES.concept, label: id };
}

export const ENTITY_TYPE_IDS = Object.keys(TYPES);
