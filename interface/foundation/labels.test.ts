import { describe, expect, it } from 'vitest';
import {
  ACTION_WORDS, DISCOVERY_LEVEL_WORDS, DOCUMENT_TYPE_WORDS, EMPLOYEE_STATUS_WORDS, INTENT_WORDS, LOG_SOURCE_WORDS, LOG_STATUS_WORDS,
  LOG_TYPE_WORDS, RECOMMENDATION_TYPE_WORDS, ROLE_WORDS, TASK_STATUS_WORDS, isKnown, wordFor, type WordTable,
} from './labels';

describe('word tables', () => {
  it.each<[string, WordTable, unknown, string]>([
    ['employee status', EMPLOYEE_STATUS_WORDS, 'error', '异常'],
    ['employee status', EMPLOYEE_STATUS_WORDS, 'sleeping', '休眠中'],
    ['task status', TASK_STATUS_WORDS, 'completed', '已完成'],
    ['task status', TASK_STATUS_WORDS, 'failed', '失败'],
    ['discovery level', DISCOVERY_LEVEL_WORDS, 'urgent', '紧急'],
    ['discovery level', DISCOVERY_LEVEL_WORDS, 'attention', '关注'],
    ['discovery level', DISCOVERY_LEVEL_WORDS, 'info', '提示'],
    ['intent', INTENT_WORDS, 'content_creation', '内容创作'],
    ['intent', INTENT_WORDS, 'product_update', '商品更新'],
    ['document type', DOCUMENT_TYPE_WORDS, 'text', '文本'],
    ['document type', DOCUMENT_TYPE_WORDS, 'markdown', 'Markdown 文档'],
    ['log type', LOG_TYPE_WORDS, 'task_end', '任务结束'],
    ['action', ACTION_WORDS, 'product_update', '更新商品'],
    // The procedure the backend learns from tasks of no particular intent.
    ['action', ACTION_WORDS, 'general', '通用处理'],
    ['project role', ROLE_WORDS, 'team_leader', '团队负责人'],
    ['action', ACTION_WORDS, 'sync_stock', 'sync_stock（未知动作）'],
    ['log source', LOG_SOURCE_WORDS, 'command', '指令'],
    ['log outcome', LOG_STATUS_WORDS, 'success', '成功'],
    ['suggestion kind', RECOMMENDATION_TYPE_WORDS, 'market_insight', '市场洞察'],
    // Unknown keys read as themselves, marked unknown by their kind.
    ['employee status', EMPLOYEE_STATUS_WORDS, 'melting', 'melting（未知状态）'],
    ['discovery level', DISCOVERY_LEVEL_WORDS, 'critical', 'critical（未知级别）'],
    ['intent', INTENT_WORDS, 'shop.sync-2', 'shop.sync-2（未知意图）'],
    ['document type', DOCUMENT_TYPE_WORDS, ' xlsx ', 'xlsx（未知类型）'],
    // A name the object holds by inheritance is no entry of the table.
    ['log type', LOG_TYPE_WORDS, 'toString', 'toString（未知类型）'],
    ['task status', TASK_STATUS_WORDS, 42, '42（未知状态）'],
    // Words the backend wrote for people stay as they are.
    ['intent', INTENT_WORDS, '写标题', '写标题'],
    ['intent', INTENT_WORDS, 'write a title', 'write a title'],
    // Nothing to name reads as a dash.
    ['intent', INTENT_WORDS, '', '—'],
    ['intent', INTENT_WORDS, null, '—'],
    ['intent', INTENT_WORDS, { a: 1 }, '—'],
  ])('%s %j reads %s', (_kind, table, key, word) => {
    expect(wordFor(table, key)).toBe(word);
  });

  it('every word is Chinese words, never the key it stands for', () => {
    const tables = [
      ACTION_WORDS, EMPLOYEE_STATUS_WORDS, TASK_STATUS_WORDS, DISCOVERY_LEVEL_WORDS, INTENT_WORDS, DOCUMENT_TYPE_WORDS,
      LOG_TYPE_WORDS, LOG_SOURCE_WORDS, LOG_STATUS_WORDS, RECOMMENDATION_TYPE_WORDS, ROLE_WORDS,
    ];
    for (const t of tables) {
      for (const [key, word] of Object.entries(t.words)) {
        expect(word).not.toBe(key);
        expect(word).toMatch(/[\u4e00-\u9fff]/);
        expect(isKnown(t, key)).toBe(true);
      }
    }
    expect(isKnown(INTENT_WORDS, 'constructor')).toBe(false);
  });
});
